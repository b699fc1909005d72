// Semantic Versioning 2.0.0: parsing, normalised text and the orders the updater uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quolta::common {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  // Strict SemVer 2.0.0 text (no leading "v": callers strip it where allowed). Major,
  // minor and patch above 18446744073709551615 are rejected; identifiers have no limit.
  // Failures name what is wrong and where, e.g. "invalid leading zero in minor version
  // number" or "empty identifier segment in pre-release identifier".
  [[nodiscard]] static Result<Version> parse(std::string_view text);
  // "major.minor.patch[-pre][+build]".
  std::string to_string() const;
};

// Removes every leading 'v'.
std::string_view strip_leading_v(std::string_view text);

// SemVer precedence (build metadata ignored): negative, zero or positive.
int compare_precedence(const Version& a, const Version& b);
// Total order used by the updater's newer-than rule: precedence, then build metadata
// (none lowest; identifiers left to right, numeric below alphanumeric, numbers by value
// with more leading zeros ranking higher on a tie, alphanumeric by bytes; longer list higher).
int compare_with_build(const Version& a, const Version& b);
// `candidate` is an update under the newer-than rule.
bool is_newer(const Version& candidate, const Version& current);
// Major, minor, patch, pre-release and build metadata are all equal.
bool is_same(const Version& a, const Version& b);

}  // namespace quolta::common
