// The page bridge: the scripts that let a page invoke plug-in commands, the permission
// check of every invocation, and the events the shell sends to the page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/config.h"
#include "shell/plugin.h"
#include "shell/webview.h"

namespace quolta::shell {

class Bridge {
 public:
  // Draws a new invocation key from a cryptographic source.
  Bridge(const AppConfig& config, const std::vector<Plugin>& plugins);
  ~Bridge();

  // The scripts installed in a web view right after the transport script, in order:
  // bootstrap, invocation, labels, core bridge, each plug-in's scripts (wrapped in a
  // function scope, in plug-in order), path values, drag regions.
  std::vector<InitScript> init_scripts(std::string_view window_label,
                                       std::string_view webview_label) const;

  // One message a page posted through window.ipc.postMessage (UI thread). `page_url` is
  // the address of the web view's committed document, the one that sent it.
  void handle_message(const AppHandle& app, const Webview& webview, std::string_view body,
                      std::string_view page_url);

  // Listeners a page registers through the "event" plug-in (UI thread). `document` is the
  // page's own id for its current document: a new one replaces the previous document's
  // listeners. `handler` is the page's callback id; the listener's id is returned.
  std::uint64_t listen(const Webview& webview, std::string_view document, std::string event,
                       std::uint64_t handler);
  void unlisten(const Webview& webview, std::string_view event, std::uint64_t listener_id);

  // True when the page's current listeners include one for any of `events`.
  bool listens_to_any(const Webview& webview, std::span<const std::string_view> events) const;

  // Sends an event to the listeners the page registered through the bridge (UI thread).
  void emit(const Webview& webview, std::string_view event, const nlohmann::json& payload);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quolta::shell
