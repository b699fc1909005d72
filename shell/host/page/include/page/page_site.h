// What a window offers each feature of its page: the window, the box that holds its web
// view, the notices along its bottom and what the window keeps. A feature attaches itself
// through this site alone, without knowing the window or the other features.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "page/notices.h"
#include "shell/config.h"

namespace quolta::shell {

class PageSite {
 public:
  PageSite(GtkWindow* window, GtkBox* box, WebKitWebView* view, std::optional<std::filesystem::path> data_dir,
           bool main_view, const AppConfig& config);
  PageSite(const PageSite&) = delete;
  PageSite& operator=(const PageSite&) = delete;

  GtkWindow* window() const { return window_; }
  GtkBox* box() const { return box_; }  // holds the view: bars go above it, notices below
  WebKitWebView* view() const { return view_; }
  // Where the window keeps what the user answered; none: kept for this run only.
  const std::optional<std::filesystem::path>& data_dir() const { return data_dir_; }
  // The window's own view; a window its pages open keeps nothing of its own (zoom level,
  // download answers), as it is gone when closed.
  bool main_view() const { return main_view_; }
  const AppConfig& config() const { return config_; }
  Notices& notices() { return notices_; }

  // A feature that answers the user's reload itself (a page that stands for a failed load
  // loads the wanted page instead): `taker` returns true when it did.
  void take_reloads(std::function<bool()> taker) { reload_takers_.push_back(std::move(taker)); }
  // True when a feature took the reload the user asked for.
  bool reload_taken() const;

 private:
  GtkWindow* window_;
  GtkBox* box_;
  WebKitWebView* view_;
  std::optional<std::filesystem::path> data_dir_;
  bool main_view_;
  const AppConfig& config_;
  Notices notices_;
  std::vector<std::function<bool()>> reload_takers_;
};

// A feature of a window's page, attached once when the window is made.
using PageFeature = void (*)(PageSite& site);

// Makes the site of `window`'s page and packs its notices below the view; it goes after
// every feature attached to it, when the window goes.
PageSite& attach_page_site(GtkWindow* window, GtkBox* box, WebKitWebView* view,
                           std::optional<std::filesystem::path> data_dir, bool main_view, const AppConfig& config);

// The site of `window`'s page, or null.
PageSite* page_site_of(GtkWindow* window);

// The notices of `window`, or null.
Notices* notices_of(GtkWindow* window);

}  // namespace quolta::shell
