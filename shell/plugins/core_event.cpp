// The "event" core plug-in: pages listen to, unlisten from and emit events through it.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "app/app_state.h"
#include "core_commands.h"

namespace quolta::shell {
namespace {

using nlohmann::json;

// The check the four commands share, made before any of them touches the bridge. The test for an
// empty name is needed because all_of is true of an empty text. "list:item/1" passes; "list.item"
// and "list item" do not.
[[nodiscard]] common::Result<std::string> event_name(const json& args) {
  auto name = text_arg(args, "event");
  if (!name) return name;
  const bool valid = !name->empty() && std::ranges::all_of(*name, [](char c) {
    return common::is_ascii_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
  if (!valid) {
    return common::fail(
        "invalid args `event`: event names hold only letters, digits, '-', '/', ':' and '_'");
  }
  return name;
}

// A missing payload becomes a JSON null, so an event can be emitted without one. find also gives
// end() when `args` is not an object, which leads to the same null.
json payload_of(const json& args) {
  auto found = args.find("payload");
  return found == args.end() ? json() : *found;
}

// emit_to's target: a web view label, or an object naming one in `label`.
[[nodiscard]] common::Result<std::string> target_label(const json& args) {
  auto found = args.find("target");
  if (found != args.end() && found->is_string()) return found->get<std::string>();
  if (found != args.end() && found->is_object()) return text_arg(*found, "label");
  return common::fail("invalid args `target`: expected a label");
}

// Each argument is read before the bridge is called, so a bad one registers nothing. A missing
// `document` is no error and reaches the bridge as an empty text.
[[nodiscard]] common::Result<json> listen(const Invocation& call) {
  auto event = event_name(call.args);
  if (!event) return std::unexpected(event.error());
  auto handler = id_arg(call.args, "handler");
  if (!handler) return std::unexpected(handler.error());
  auto document = optional_text_arg(call.args, "document");
  if (!document) return std::unexpected(document.error());
  return call.app.state()->bridge->listen(call.webview, *document, std::move(*event), *handler);
}

[[nodiscard]] common::Result<json> unlisten(const Invocation& call) {
  auto event = event_name(call.args);
  if (!event) return std::unexpected(event.error());
  auto id = id_arg(call.args, "eventId");
  if (!id) return std::unexpected(id.error());
  call.app.state()->bridge->unlisten(call.webview, *event, *id);
  return json();
}

[[nodiscard]] common::Result<json> emit(const Invocation& call) {
  auto event = event_name(call.args);
  if (!event) return std::unexpected(event.error());
  const auto& state = call.app.state();
  // Goes through each web view the state lists, with no exception for the calling one; the payload
  // is the same for each.
  for (const auto& host : state->webviews()) state->bridge->emit(Webview(host), *event, payload_of(call.args));
  return json();
}

[[nodiscard]] common::Result<json> emit_to(const Invocation& call) {
  auto event = event_name(call.args);
  if (!event) return std::unexpected(event.error());
  auto target = target_label(call.args);
  if (!target) return std::unexpected(target.error());
  const auto& state = call.app.state();
  // A label that no web view has is not an error: nothing is emitted and the page gets the same
  // null answer as after a delivery.
  if (auto host = state->find_webview(*target)) {
    state->bridge->emit(Webview(host), *event, payload_of(call.args));
  }
  return json();
}

}  // namespace

// Each entry sets only `run`, so `background` stays false and the handlers use the application
// state and the bridge on the UI thread.
Plugin core_event_plugin() {
  Plugin plugin;
  plugin.name = "event";
  plugin.commands["listen"] = {listen};
  plugin.commands["unlisten"] = {unlisten};
  plugin.commands["emit"] = {emit};
  plugin.commands["emit_to"] = {emit_to};
  return plugin;
}

}  // namespace quolta::shell
