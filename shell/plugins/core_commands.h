// The core plug-ins one by one, and the argument readers their commands share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "shell/plugin.h"

namespace quolta::shell {

Plugin core_app_plugin();
Plugin core_event_plugin();
Plugin core_path_plugin();
Plugin core_window_plugin();
Plugin core_webview_plugin();

// The text argument `name` of a command; "invalid args `{name}`: expected a text" otherwise.
[[nodiscard]] common::Result<std::string> text_arg(const nlohmann::json& args, std::string_view name);
// An optional text argument: empty when absent or null.
[[nodiscard]] common::Result<std::string> optional_text_arg(const nlohmann::json& args, std::string_view name);
// A non-negative integer argument, "invalid args `{name}`: expected a number" otherwise.
[[nodiscard]] common::Result<std::uint64_t> id_arg(const nlohmann::json& args, std::string_view name);

}  // namespace quolta::shell
