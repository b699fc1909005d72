// File drops on a web view: taken by the shell and reported to the page bridge as events,
// never passed on to the page's own drag-and-drop handling.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace quolta::shell {

using EmitEvent = std::function<void(std::string_view event, const nlohmann::json& payload)>;

void connect_drag_drop(WebKitWebView* view, EmitEvent emit);

}  // namespace quolta::shell
