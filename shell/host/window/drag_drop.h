// File drops on a web view, taken by the shell: for a page that listens for them through
// the page bridge, reported as the bridge's events; every other page gets them as its own
// DOM drag events, the dropped files with their contents in dataTransfer.files, as in a
// browser (the engine would give it the drop without the files).
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace quolta::shell {

using EmitEvent = std::function<void(std::string_view event, const nlohmann::json& payload)>;
// Asked as a file drag comes over the view: true when the page wants the bridge's events.
using WantsDropEvents = std::function<bool()>;

// The events a file drag is reported as.
inline constexpr std::array<std::string_view, 4> drag_drop_events = {
    "quolta://drag-enter", "quolta://drag-over", "quolta://drag-leave", "quolta://drag-drop"};

void connect_drag_drop(WebKitWebView* view, WantsDropEvents wanted, EmitEvent emit);

}  // namespace quolta::shell
