// The "app" core plug-in: what the running program says about itself.
#include <nlohmann/json.hpp>

#include "common/version.h"
#include "core_commands.h"
#include "shell/app.h"

namespace quolta::shell {
namespace {

// Wraps a reader of the configuration as a command that ignores the call's arguments and has no
// error answer of its own. `background` keeps its default of false, so the reader runs on the UI
// thread, at each call and not when the plug-in is built.
Command query(std::function<nlohmann::json(const AppConfig&)> read) {
  return {[read = std::move(read)](const Invocation& call) -> common::Result<nlohmann::json> {
    return read(call.app.config());
  }};
}

}  // namespace

Plugin core_app_plugin() {
  Plugin plugin;
  plugin.name = "app";
  plugin.commands["version"] = query([](const AppConfig& c) { return c.version; });
  plugin.commands["name"] = query([](const AppConfig& c) { return c.product_name; });
  plugin.commands["identifier"] = query([](const AppConfig& c) { return c.identifier; });
  plugin.commands["shell_version"] = query([](const AppConfig&) { return std::string(quolta::version); });
  return plugin;
}

}  // namespace quolta::shell
