// The scope of the opener's page-bridge command: which URLs (and programs) a page may
// have opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quolta::shell {

struct OpenerScopeEntry {
  std::string url_pattern;             // glob (see acl.h) over the URL's serialised text
  std::optional<std::string> program;  // the program the entry is about; none: the default opener
};

struct OpenerScope {
  std::vector<OpenerScopeEntry> allow;
  std::vector<OpenerScopeEntry> deny;
};

// Checks `url` to be opened with `program` (none: the default opener) against the scope:
// refused when a deny entry matches or no allow entry does, with
// "Not allowed to open url {}{}" (the second {} is " with {program}" or empty).
[[nodiscard]] common::Result<void> check_open_url_scope(const OpenerScope& scope, std::string_view url,
                                          const std::optional<std::string>& program);

}  // namespace quolta::shell
