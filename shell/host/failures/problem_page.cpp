/*
 * Builds a small HTML page from a title, a message, an address and a detail, and loads it into a
 * web view in place of the wanted page. The markup is made first, then the address the view
 * reports for it is chosen against the permission table, because rights are granted by address.
 */
#include "failures/problem_page.h"

#include <algorithm>

#include "acl.h"
#include "common/i18n.h"

namespace quolta::shell {
namespace {

// Shown when the wanted address itself would carry bridge rights.
constexpr const char* neutral_address = "about:blank";

std::string escaped(const std::string& text) {
  // GLib's buffer is freed when the scope ends, after the returned string has copied it. Quotes
  // are escaped too, so the result also fits inside a quoted attribute such as the href of the
  // retry link.
  g_autofree gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  return escaped;
}

constexpr const char* page_style =
    ":root{color-scheme:light dark}"
    "body{font:15px/1.5 system-ui,sans-serif;margin:0;min-height:100vh;display:flex;"
    "align-items:center;justify-content:center;background:Canvas;color:CanvasText}"
    "main{max-width:34em;padding:2em}"
    "h1{font-size:1.5em;margin:0 0 .5em}"
    ".address{font-family:monospace;word-break:break-all;opacity:.8}"
    ".detail{font-size:.85em;opacity:.65}"
    "a.retry{display:inline-block;margin-top:1em;padding:.5em 1.2em;border-radius:6px;"
    "background:#3584e4;color:#fff;text-decoration:none;font-weight:600}"
    "a.retry:focus,a.retry:hover{background:#1c71d8;outline:none}";

// Only addresses that load a page get a link; anything that could run code does not.
bool retry_link_allowed(const std::string& address) {
  return address.starts_with("http://") || address.starts_with("https://") || is_local_page(address);
}

}  // namespace

std::string problem_page_html(const ProblemPage& page) {
  // The policy forbids scripts, images and other loads; only inline styles are let through, so the
  // style sheet must stay inside the page.
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>" + escaped(page.title) + "</title><style>" + page_style + "</style></head><body><main>"
      "<h1>" + escaped(page.title) + "</h1><p>" + escaped(page.message) + "</p>";
  if (!page.address.empty()) html += "<p class=\"address\">" + escaped(page.address) + "</p>";
  if (!page.detail.empty()) html += "<p class=\"detail\">" + escaped(page.detail) + "</p>";
  if (page.offer_retry && retry_link_allowed(page.address))
    html += "<a class=\"retry\" id=\"retry\" href=\"" + escaped(page.address) + "\">" + escaped(_("Try again")) + "</a>";
  html += "</main></body></html>";
  return html;
}

std::string problem_page_address(const std::string& wanted, const PermissionTable& permissions) {
  const bool local = is_local_page(wanted);
  const bool granted = std::ranges::any_of(permissions.allowed, [&](const PermissionEntry& entry) {
    if (entry.origin.kind == PermissionOrigin::Kind::local) return local;
    return !local && glob_match(entry.origin.url_pattern, wanted);
  });
  return granted || wanted.empty() ? neutral_address : wanted;
}

void show_problem_page(WebKitWebView* view, const ProblemPage& page, const PermissionTable& permissions) {
  const std::string html = problem_page_html(page);
  const std::string address = problem_page_address(page.address, permissions);
  // The null base means that relative links would resolve against about:blank, so links here have
  // to be absolute.
  webkit_web_view_load_alternate_html(view, html.c_str(), address.c_str(), nullptr);
}

}  // namespace quolta::shell
