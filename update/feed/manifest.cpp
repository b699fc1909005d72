/*
 * Turns a parsed JSON document into a Manifest, stopping at the first problem. Members are read
 * and type-checked first, through the json_read helpers, and the rules that span members come
 * last. A document with a platforms map is accepted without a top-level url or signature; one
 * without it needs both.
 */
#include "update/manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/rfc3339.h"
#include "common/url.h"
#include "json_read.h"

namespace quolta::update {
namespace {

using common::fail;
using nlohmann::json;

// The parsed URL is dropped; callers keep the text exactly as the manifest gave it.
[[nodiscard]] common::Result<void> check_absolute_url(const std::string& text) {
  auto url = common::Url::parse(text);
  if (!url) return std::unexpected(url.error());
  return {};
}

[[nodiscard]] common::Result<std::optional<std::string>> optional_url(const json& object, std::string_view name) {
  auto url = json_read::optional_string(object, name);
  if (!url) return url;
  // The outer Result has succeeded here; this tests the optional inside, so an absent or null URL
  // skips the check.
  if (*url) {
    if (auto valid = check_absolute_url(**url); !valid) return std::unexpected(valid.error());
  }
  return url;
}

[[nodiscard]] common::Result<PlatformEntry> read_platform_entry(const json& value) {
  if (!value.is_object()) return std::unexpected(json_read::invalid_type(value, "a map"));
  auto url = json_read::required_string(value, "url");
  if (!url) return std::unexpected(url.error());
  if (auto valid = check_absolute_url(*url); !valid) return std::unexpected(valid.error());
  auto signature = json_read::required_string(value, "signature");
  if (!signature) return std::unexpected(signature.error());
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

// Absent and null both give nullopt, which sends read_manifest on to the single-package form. One
// bad entry rejects the whole map, even when the other platforms are well formed.
[[nodiscard]] common::Result<std::optional<std::map<std::string, PlatformEntry>>> read_platforms(const json& object) {
  auto value = json_read::member(object, "platforms");
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::nullopt;
  if (!(*value)->is_object()) return std::unexpected(json_read::invalid_type(**value, "a map"));
  std::map<std::string, PlatformEntry> platforms;
  for (const auto& [key, entry] : (*value)->items()) {
    auto read = read_platform_entry(entry);
    if (!read) return std::unexpected(read.error());
    platforms.emplace(key, std::move(*read));
  }
  return platforms;
}

}  // namespace

common::Result<Manifest> read_manifest(const json& value) {
  if (!value.is_object()) return std::unexpected(json_read::invalid_type(value, "a map"));
  Manifest manifest;

  // Step 1: every member with its type; the version must be a semantic version.
  auto version_text = json_read::required_string(value, "version", "name");
  if (!version_text) return std::unexpected(version_text.error());
  auto version = common::Version::parse(common::strip_leading_v(*version_text));
  if (!version) return std::unexpected(version.error());
  manifest.version = std::move(*version);

  auto notes = json_read::optional_string(value, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = json_read::optional_string(value, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  manifest.pub_date = std::move(*pub_date);

  auto platforms = read_platforms(value);
  if (!platforms) return std::unexpected(platforms.error());
  manifest.platforms = std::move(*platforms);

  // Read even when platforms are present, so a malformed top-level url fails a manifest whose
  // platform entries are all valid.
  auto url = optional_url(value, "url");
  if (!url) return std::unexpected(url.error());
  manifest.url = std::move(*url);

  auto signature = json_read::optional_string(value, "signature");
  if (!signature) return std::unexpected(signature.error());
  manifest.signature = std::move(*signature);

  // Step 2: the publication date, when given, must be an RFC 3339 date-time.
  if (manifest.pub_date) {
    // The date is parsed just to validate it; the manifest keeps the original string.
    if (auto date = common::parse_rfc3339(*manifest.pub_date); !date)
      return fail(fmt::format("invalid value for `pub_date`: {}", date.error().message));
  }

  // Steps 3 and 4: per-platform form, or a single package with both url and signature.
  if (manifest.platforms) return manifest;
  // Reached when platforms is absent or null. An empty map `{}` still counts as present and has
  // returned above, giving a manifest with no entries and perhaps no url.
  if (!manifest.url) return fail("the `url` field was not set on the updater response");
  if (!manifest.signature) return fail("the `signature` field was not set on the updater response");
  return manifest;
}

}  // namespace quolta::update
