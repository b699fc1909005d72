#include "bridge.h"

#include <algorithm>

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "acl.h"
#include "app/app_state.h"
#include "js_bootstrap.h"
#include "js_core.h"
#include "js_invoke.h"
#include "js_labels.h"
#include "shell/tasks.h"
#include "window/webview_host.h"

namespace quolta::shell {
namespace {

using nlohmann::json;

constexpr std::size_t invocation_key_bytes = 32;

// Random bytes from the kernel's generator as hex. getrandom waits until the generator is
// seeded; without a key the bridge cannot work, so a failure ends the program.
std::string new_invocation_key() {
  unsigned char bytes[invocation_key_bytes];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t count = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) std::abort();
    filled += static_cast<std::size_t>(count);
  }
  std::string hex;
  for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
  return hex;
}

// Compares in time that depends only on the length, so a page cannot find the key a
// character at a time by timing refusals.
bool equal_in_constant_time(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference = difference | static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// A JSON value as a script expression. Non-ASCII characters are escaped, so the text is
// plain ASCII whatever the value holds; invalid UTF-8 is replaced rather than thrown on.
std::string script_value(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// One invocation as the invocation script posts it.
struct Message {
  std::string command;
  std::uint64_t callback = 0;
  std::uint64_t error = 0;
  json payload;
};

bool key_matches(const json& message, const std::string& key) {
  auto found = message.find("key");
  if (found == message.end() || !found->is_string()) return false;
  const auto& given = found->get_ref<const std::string&>();
  return equal_in_constant_time(given, key);
}

// Messages without the key of this run are not the invocation script's: they are dropped
// without an answer. So are messages that name no callbacks to answer through.
std::optional<Message> read_message(std::string_view body, const std::string& key) {
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object() || !key_matches(parsed, key)) return std::nullopt;
  auto callback = parsed.find("callback");
  auto error = parsed.find("error");
  if (callback == parsed.end() || error == parsed.end() || !callback->is_number_unsigned() ||
      !error->is_number_unsigned()) {
    return std::nullopt;
  }
  Message message;
  message.callback = callback->get<std::uint64_t>();
  message.error = error->get<std::uint64_t>();
  if (auto cmd = parsed.find("cmd"); cmd != parsed.end() && cmd->is_string()) {
    message.command = cmd->get<std::string>();
  }
  auto payload = parsed.find("payload");
  message.payload = payload != parsed.end() && !payload->is_null() ? std::move(*payload) : json::object();
  return message;
}

// Settles the page's promise for one invocation (UI thread).
void answer(const Webview& webview, const Message& message, const common::Result<json>& result) {
  if (!webview.host()) return;
  const auto id = result ? message.callback : message.error;
  const json value = result ? *result : json(result.error().message);
  webview.host()->eval_now(
      fmt::format("window.__QUOLTA_BRIDGE__.runCallback({}, {});", id, script_value(value)));
}

// Runs a command, turning an exception escaping it into the invocation's error.
[[nodiscard]] common::Result<json> run_command(const Command& command, const Invocation& invocation) {
  try {
    return command.run(invocation);
  } catch (const std::exception& e) {
    return common::fail(e.what());
  }
}

struct Listener {
  std::uint64_t id;
  std::uint64_t handler;  // the page's callback id
};

// The listeners one web view's current document registered, by event name.
struct DocumentListeners {
  std::string document;  // the page's random document id; a new one replaces all listeners
  std::map<std::string, std::vector<Listener>, std::less<>> by_event;
};

}  // namespace

struct Bridge::Impl {
  std::string key = new_invocation_key();
  PermissionTable permissions;
  std::map<std::string, Command, std::less<>> commands;  // by full identifier
  std::vector<std::string> plugin_scripts;              // wrapped, in plug-in order
  std::vector<bool> plugin_script_top_frame;
  std::map<std::string, DocumentListeners, std::less<>> listeners;  // by web view label
  std::uint64_t next_listener = 1;

  const Command* find(std::string_view identifier) const {
    auto found = commands.find(identifier);
    return found == commands.end() ? nullptr : &found->second;
  }
};

Bridge::Bridge(const AppConfig& config, const std::vector<Plugin>& plugins)
    : impl_(std::make_unique<Impl>()) {
  impl_->permissions = config.permissions;
  for (const Plugin& plugin : plugins) {
    for (const auto& [name, command] : plugin.commands) {
      impl_->commands.emplace(fmt::format("plugin:{}|{}", plugin.name, name), command);
    }
    for (const InitScript& script : plugin.scripts) {
      impl_->plugin_scripts.push_back("(function () { " + script.source + " })();");
      impl_->plugin_script_top_frame.push_back(script.top_frame_only);
    }
  }
}

Bridge::~Bridge() = default;

std::vector<InitScript> Bridge::init_scripts(std::string_view window_label,
                                             std::string_view webview_label) const {
  std::string labels = replace_all(embedded::js_labels_text(), "@WINDOW_LABEL@", script_value(json(window_label)));
  labels = replace_all(labels, "@WEBVIEW_LABEL@", script_value(json(webview_label)));

  std::vector<InitScript> list = {
      {std::string(embedded::js_bootstrap_text()), true},
      {replace_all(embedded::js_invoke_text(), "@INVOCATION_KEY@", impl_->key), true},
      {std::move(labels), true},
      {std::string(embedded::js_core_text()), true},
  };
  for (std::size_t i = 0; i < impl_->plugin_scripts.size(); ++i) {
    list.push_back({impl_->plugin_scripts[i], impl_->plugin_script_top_frame[i]});
  }
  return list;
}

void Bridge::handle_message(const AppHandle& app, const Webview& webview, std::string_view body,
                            std::string_view page_url) {
  auto message = read_message(body, impl_->key);
  if (!message) return;
  if (message->command.empty()) {
    answer(webview, *message, common::fail("invalid invocation: no command named"));
    return;
  }
  const InvocationSource source{webview.window_label(), webview.label(), page_url};
  if (auto allowed = check_invocation(impl_->permissions, message->command, source); !allowed) {
    answer(webview, *message, std::unexpected(allowed.error()));
    return;
  }
  const Command* command = impl_->find(message->command);
  if (!command || !command->run) {
    answer(webview, *message,
           common::fail(fmt::format("Command {} is not supported by this client", message->command)));
    return;
  }
  if (!command->background) {
    answer(webview, *message, run_command(*command, Invocation{app, webview, message->payload}));
    return;
  }
  spawn_task([app, webview, message = std::move(*message), command = *command]() mutable {
    auto result = run_command(command, Invocation{app, webview, message.payload});
    // The answer goes back to the UI thread; once the loop has ended there is nobody to tell.
    (void)app.state()->dispatch.post(
        [webview, message = std::move(message), result = std::move(result)] {
          answer(webview, message, result);
        });
  });
}

std::uint64_t Bridge::listen(const Webview& webview, std::string_view document, std::string event,
                             std::uint64_t handler) {
  auto& current = impl_->listeners[webview.label()];
  if (current.document != document) current = DocumentListeners{std::string(document), {}};
  const std::uint64_t id = impl_->next_listener++;
  current.by_event[std::move(event)].push_back({id, handler});
  return id;
}

void Bridge::unlisten(const Webview& webview, std::string_view event, std::uint64_t listener_id) {
  auto document = impl_->listeners.find(webview.label());
  if (document == impl_->listeners.end()) return;
  auto& by_event = document->second.by_event;
  auto list = by_event.find(event);
  if (list == by_event.end()) return;
  std::erase_if(list->second, [&](const Listener& l) { return l.id == listener_id; });
  if (list->second.empty()) by_event.erase(list);
}

bool Bridge::listens_to_any(const Webview& webview, std::span<const std::string_view> events) const {
  auto document = impl_->listeners.find(webview.label());
  if (document == impl_->listeners.end()) return false;
  return std::ranges::any_of(events, [&](std::string_view event) {
    return document->second.by_event.contains(std::string(event));
  });
}

void Bridge::emit(const Webview& webview, std::string_view event, const json& payload) {
  auto document = impl_->listeners.find(webview.label());
  if (document == impl_->listeners.end() || !webview.host()) return;
  auto list = document->second.by_event.find(event);
  if (list == document->second.by_event.end()) return;
  // One evaluation per listener, so that a handler that throws does not starve the others.
  for (const Listener& listener : list->second) {
    const json message = {{"event", event}, {"id", listener.id}, {"payload", payload}};
    webview.host()->eval_now(fmt::format("window.__QUOLTA_BRIDGE__.runCallback({}, {});",
                                         listener.handler, script_value(message)));
  }
}

}  // namespace quolta::shell
