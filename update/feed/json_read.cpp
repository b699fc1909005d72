/*
 * Looks up members of a JSON object and checks their type, turning a mismatch into a readable
 * error. Both string readers go through member, which separates a failed lookup from an absent
 * member, and then decide for themselves what absent and null mean.
 */
#include "json_read.h"

#include <fmt/format.h>

namespace quolta::update::json_read {

using common::Error;
using nlohmann::json;

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so reading them that way prints values
    // above the signed range, such as 18446744073709551615, unchanged.
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    // Dumping the text as JSON adds the quotes and escapes, so a"b shows as "a\"b". The replace
    // handler substitutes invalid UTF-8, where the default one would throw.
    case json::value_t::string: return fmt::format("string {}", json(value.get_ref<const std::string&>()).dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "unknown value";
}

Error invalid_type(const json& value, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

Error missing_field(std::string_view name) { return Error{fmt::format("missing field `{}`", name)}; }

// Success with nullptr means absent. Otherwise the pointer refers into `object`, which must
// outlive it.
common::Result<const json*> member(const json& object, std::string_view name, std::string_view alias) {
  auto found = object.find(name);
  if (!alias.empty()) {
    auto aliased = object.find(alias);
    // Presence alone counts, so a null under either name still makes a duplicate.
    if (found != object.end() && aliased != object.end())
      return common::fail(fmt::format("duplicate field `{}`", name));
    if (found == object.end()) found = aliased;
  }
  return found != object.end() ? &*found : nullptr;
}

common::Result<std::optional<std::string>> optional_string(const json& object, std::string_view name) {
  auto value = member(object, name);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::nullopt;
  if (!(*value)->is_string()) return std::unexpected(invalid_type(**value, "a string"));
  return (*value)->get<std::string>();
}

common::Result<std::string> required_string(const json& object, std::string_view name, std::string_view alias) {
  auto value = member(object, name, alias);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::unexpected(missing_field(name));
  if (!(*value)->is_string()) return std::unexpected(invalid_type(**value, "a string"));
  return (*value)->get<std::string>();
}

}  // namespace quolta::update::json_read
