// The update manifest a feed endpoint answers with, read into typed members.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"
#include "common/semver.h"

namespace quolta::update {

struct PlatformEntry {
  std::string url;  // an absolute URL
  std::string signature;
};

struct Manifest {
  common::Version version;  // leading letters v removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Present: per-platform form, and the top-level url and signature are ignored.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads a manifest. Errors: "missing field `version`", "invalid type: {}, expected {}",
// the version, URL or date parser's message, "the `url` field was not set on the updater
// response", "the `signature` field was not set on the updater response".
[[nodiscard]] common::Result<Manifest> read_manifest(const nlohmann::json& value);

}  // namespace quolta::update
