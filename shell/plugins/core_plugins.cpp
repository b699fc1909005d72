/*
 * Typed readers for a command's JSON arguments, which report a missing or mistyped value as one
 * uniform error text, and the list of the shell's own plug-ins.
 */
#include "core_plugins.h"

#include <fmt/format.h>

#include "core_commands.h"

namespace quolta::shell {
namespace {

std::unexpected<common::Error> invalid(std::string_view name, std::string_view expected) {
  return common::fail(fmt::format("invalid args `{}`: expected {}", name, expected));
}

}  // namespace

common::Result<std::string> text_arg(const nlohmann::json& args, std::string_view name) {
  if (!args.is_object()) return invalid(name, "a text");
  auto found = args.find(name);
  if (found == args.end() || !found->is_string()) return invalid(name, "a text");
  return found->get<std::string>();
}

// Absent, null and non-object arguments all give an empty string, so callers cannot tell them from
// an explicit ""; a value of another type, such as 5, still fails.
common::Result<std::string> optional_text_arg(const nlohmann::json& args, std::string_view name) {
  if (!args.is_object()) return std::string();
  auto found = args.find(name);
  if (found == args.end() || found->is_null()) return std::string();
  if (!found->is_string()) return invalid(name, "a text");
  return found->get<std::string>();
}

common::Result<std::uint64_t> id_arg(const nlohmann::json& args, std::string_view name) {
  if (!args.is_object()) return invalid(name, "a number");
  auto found = args.find(name);
  // The parser stores 7 as unsigned but -1 as signed and 7.0 as float, so the last two are
  // refused, not converted.
  if (found == args.end() || !found->is_number_unsigned()) return invalid(name, "a number");
  return found->get<std::uint64_t>();
}

std::vector<Plugin> core_plugins() {
  return {core_app_plugin(), core_event_plugin(), core_path_plugin(), core_window_plugin(),
          core_webview_plugin()};
}

}  // namespace quolta::shell
