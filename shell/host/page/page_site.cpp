/*
 * Creates the site that gives a window's features access to its page and ties its life to that
 * window. The window carries the pointer under a key, the lookups read it from there, and the
 * window's "destroy" signal deletes it.
 */
#include "page/page_site.h"

#include <algorithm>

namespace quolta::shell {
namespace {

constexpr const char* page_site_key = "quolta-page-site";

}  // namespace

// The config is kept by reference and must outlive the site.
PageSite::PageSite(GtkWindow* window, GtkBox* box, WebKitWebView* view, std::optional<std::filesystem::path> data_dir,
                   bool main_view, const AppConfig& config)
    : window_(window), box_(box), view_(view), data_dir_(std::move(data_dir)), main_view_(main_view), config_(config) {
  gtk_box_pack_end(box_, notices_.widget(), FALSE, FALSE, 0);
}

bool PageSite::reload_taken() const {
  // Asks in the order of registration and stops at the first taker that returns true; with no
  // takers the reload is not taken.
  return std::ranges::any_of(reload_takers_, [](const auto& taker) { return taker(); });
}

PageSite& attach_page_site(GtkWindow* window, GtkBox* box, WebKitWebView* view,
                           std::optional<std::filesystem::path> data_dir, bool main_view, const AppConfig& config) {
  auto* site = new PageSite(window, box, view, std::move(data_dir), main_view, config);
  g_object_set_data(G_OBJECT(window), page_site_key, site);
  // After the features' own handlers of the window's "destroy", which may still close a
  // notice, and before the window's children go.
  g_signal_connect_after(window, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer data) {
                           // Cleared before the deletion, so a lookup made meanwhile gets null and
                           // not a dying site.
                           g_object_set_data(G_OBJECT(window), page_site_key, nullptr);
                           delete static_cast<PageSite*>(data);
                         }),
                         site);
  return *site;
}

PageSite* page_site_of(GtkWindow* window) {
  return window ? static_cast<PageSite*>(g_object_get_data(G_OBJECT(window), page_site_key)) : nullptr;
}

Notices* notices_of(GtkWindow* window) {
  PageSite* site = page_site_of(window);
  return site ? &site->notices() : nullptr;
}

}  // namespace quolta::shell
