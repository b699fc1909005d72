// The "path" core plug-in: lexical path helpers, and the page script that publishes the
// path separator and list delimiter.
#include "core_path.h"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core_commands.h"
#include "js_path.h"

namespace quolta::shell {
namespace path {
namespace {

// Stops at one character, so "///" becomes "/" and the root is not lost; an empty text stays empty
// and back() is not reached. The result is a view into the caller's text.
std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

common::Result<std::string> basename(std::string_view p, std::string_view ext) {
  auto trimmed = strip_trailing_slashes(p);
  auto name = trimmed.substr(trimmed.rfind('/') + 1);  // npos + 1 == 0
  if (name.empty() || name == "." || name == "..") {
    return common::fail(fmt::format("could not get the file name of {}", p));
  }
  // The strict size comparison keeps a name that is nothing but the extension: with ".txt",
  // "a.txt" gives "a" while ".txt" stays whole.
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

common::Result<std::string> dirname(std::string_view p) {
  auto trimmed = strip_trailing_slashes(p);
  if (trimmed.empty() || trimmed == "/") {
    return common::fail(fmt::format("could not get the parent of {}", p));
  }
  auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  auto parent = trimmed.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // For "/a" the slash is at 0 and the parent comes out empty, which stands for the root. For
  // "a//b" the last slash is at 2, and the loop above cuts "a/" to "a".
  return parent.empty() ? std::string("/") : std::string(parent);
}

common::Result<std::string> extname(std::string_view p) {
  auto name = basename(p);
  // A failed basename is turned into npos, so the first test below ends the check before `name` is
  // dereferenced. "a.tar.gz" gives "gz"; "a." fails because nothing follows the dot.
  auto dot = name ? name->rfind('.') : std::string::npos;
  if (dot == std::string::npos || dot == 0 || dot + 1 == name->size()) {
    return common::fail(fmt::format("could not get the extension of {}", p));
  }
  return name->substr(dot + 1);
}

bool is_absolute(std::string_view p) { return p.starts_with('/'); }

std::string normalize(std::string_view p) {
  const bool absolute = is_absolute(p);
  // These are views into `p`, joined into a new string only at the end.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= p.size()) {
    auto end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    auto part = p.substr(start, end - start);
    // After the last component `start` is p.size() + 1, which ends the loop; this must come before
    // the `continue` statements, or an empty part would repeat forever.
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." already kept cannot be cancelled by another, so "../../a" stays as it is. "a/../.."
      // becomes "..", and "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // Returns before the trailing slash is looked at, so "a/../" gives "." and not "./".
  if (out.empty()) return ".";
  if (p.ends_with('/') && !out.ends_with('/')) out += '/';
  return out;
}

std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // An absolute part discards what was gathered: "a", "/b", "c" give "/b/c". With no parts, or
    // only empty ones, normalize turns the empty text into ".".
    if (is_absolute(part) || joined.empty()) {
      joined = part;
    } else {
      if (!joined.ends_with('/')) joined += '/';
      joined += part;
    }
  }
  return normalize(joined);
}

}  // namespace path

namespace {

using nlohmann::json;

[[nodiscard]] common::Result<json> to_json(common::Result<std::string> text) {
  if (!text) return std::unexpected(text.error());
  return json(std::move(*text));
}

[[nodiscard]] common::Result<json> basename_command(const Invocation& call) {
  auto p = text_arg(call.args, "path");
  if (!p) return std::unexpected(p.error());
  auto ext = optional_text_arg(call.args, "ext");
  if (!ext) return std::unexpected(ext.error());
  return to_json(path::basename(*p, *ext));
}

[[nodiscard]] common::Result<json> join_command(const Invocation& call) {
  // `paths` is looked up only in an object, and each element is checked to be a string because the
  // conversion below throws on any other type. An empty list passes and gives ".".
  auto found = call.args.is_object() ? call.args.find("paths") : call.args.end();
  if (found == call.args.end() || !found->is_array() ||
      !std::ranges::all_of(*found, [](const json& v) { return v.is_string(); })) {
    return common::fail("invalid args `paths`: expected a list of texts");
  }
  return path::join(found->get<std::vector<std::string>>());
}

// A command over the single text argument `path`.
template <class F>
Command on_path(F operation) {
  // Holds its own copy of `operation`, as the command outlives this call. The operation must
  // return a result itself, which is why the fallible ones go through to_json.
  return {[operation](const Invocation& call) -> common::Result<json> {
    auto p = text_arg(call.args, "path");
    if (!p) return std::unexpected(p.error());
    return operation(*p);
  }};
}

}  // namespace

Plugin core_path_plugin() {
  Plugin plugin;
  plugin.name = "path";
  plugin.scripts.push_back({std::string(embedded::js_path_text()), true});
  plugin.commands["basename"] = {basename_command};
  plugin.commands["dirname"] = on_path([](const std::string& p) { return to_json(path::dirname(p)); });
  plugin.commands["extname"] = on_path([](const std::string& p) { return to_json(path::extname(p)); });
  plugin.commands["is_absolute"] =
      on_path([](const std::string& p) -> common::Result<json> { return path::is_absolute(p); });
  plugin.commands["normalize"] =
      on_path([](const std::string& p) -> common::Result<json> { return path::normalize(p); });
  plugin.commands["join"] = {join_command};
  return plugin;
}

}  // namespace quolta::shell
