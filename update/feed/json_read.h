// Reading typed members out of nlohmann::json values, with the familiar messages
// "missing field `x`", "duplicate field `x`" and "invalid type: integer `5`, expected a string".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace quolta::update::json_read {

// "integer `5`", "string \"abc\"", "boolean `true`", "null", "sequence", "map", …
std::string describe(const nlohmann::json& value);

common::Error invalid_type(const nlohmann::json& value, std::string_view expected);
common::Error missing_field(std::string_view name);

// The member under `name` or, when absent, under `alias`; "duplicate field" when both exist.
[[nodiscard]] common::Result<const nlohmann::json*> member(const nlohmann::json& object, std::string_view name,
                                             std::string_view alias = {});

// An optional string member: absent and null both give nullopt.
[[nodiscard]] common::Result<std::optional<std::string>> optional_string(const nlohmann::json& object, std::string_view name);
// A required string member: absent gives "missing field", null an invalid-type error.
[[nodiscard]] common::Result<std::string> required_string(const nlohmann::json& object, std::string_view name,
                                            std::string_view alias = {});

}  // namespace quolta::update::json_read
