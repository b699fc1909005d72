#include "shell/opener.h"

#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "launcher.h"
#include "opener_scope.h"
#include "wsl.h"


namespace quolta::shell {
namespace {

// The program name that stands for "no specific program".
constexpr std::string_view in_app_browser = "inAppBrowser";

[[nodiscard]] common::Result<void> open_with_launchers(std::string_view target) {
  common::Result<void> result = common::fail("no launcher");  // replaced by the first try
  for (const CommandLine& launcher : launcher_list(target, running_in_wsl())) {
    result = start_detached(launcher);
    if (result) return result;
  }
  return result;  // the error of the last launcher tried
}

// Reads a text argument of the command; nullopt when an optional one is absent or null.
[[nodiscard]] common::Result<std::optional<std::string>> text_argument(const nlohmann::json& args,
                                                          const char* name, bool required) {
  const auto found = args.is_object() ? args.find(name) : args.end();
  if (!args.is_object() || found == args.end() || found->is_null()) {
    if (!required) return std::nullopt;
    return common::fail(fmt::format("invalid args `{}` for command `open_url`: missing", name));
  }
  if (!found->is_string()) {
    return common::fail(
        fmt::format("invalid args `{}` for command `open_url`: expected a string", name));
  }
  return found->get<std::string>();
}

Command open_url_command(OpenerScope scope) {
  auto run = [scope = std::move(scope)](const Invocation& call) -> common::Result<nlohmann::json> {
    const auto url = text_argument(call.args, "url", true);
    if (!url) return std::unexpected(url.error());
    const auto with = text_argument(call.args, "with", false);
    if (!with) return std::unexpected(with.error());
    if (auto allowed = check_open_url_scope(scope, **url, *with); !allowed) {
      return std::unexpected(allowed.error());
    }
    if (auto opened = open_url(**url, *with); !opened) return std::unexpected(opened.error());
    return nlohmann::json(nullptr);
  };
  return Command{.run = std::move(run), .background = true};
}

}  // namespace

common::Result<void> open_url(std::string_view target, std::optional<std::string> with) {
  if (!with || *with == in_app_browser) return open_with_launchers(target);
  return start_detached({std::move(*with), std::string(target)});
}

Plugin opener_plugin() {
  Plugin plugin;
  plugin.name = "opener";
  // The program's permissions grant the command without any URL entry, so its scope is
  // empty and every URL is refused.
  plugin.commands.emplace("open_url", open_url_command(OpenerScope{}));
  return plugin;
}

}  // namespace quolta::shell
