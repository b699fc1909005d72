#include "opener_scope.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/url.h"
#include "acl.h"

namespace quolta::shell {
namespace {

// An allow entry grants its URLs for the one program it names, or for the default opener
// when it names none: a grant for the default opener never lets a page pick a program.
bool allow_applies(const OpenerScopeEntry& entry, const std::optional<std::string>& program) {
  return entry.program == program;
}

// A deny entry that names no program refuses its URLs whatever the program.
bool deny_applies(const OpenerScopeEntry& entry, const std::optional<std::string>& program) {
  return !entry.program || entry.program == program;
}

}  // namespace

common::Result<void> check_open_url_scope(const OpenerScope& scope, std::string_view url,
                                          const std::optional<std::string>& program) {
  // Patterns are matched against the URL as the URL Standard writes it, so that spelling
  // variants ("HTTPS:", stray white space, backslashes) can neither slip past a deny entry
  // nor miss an allow entry. Text that is no URL matches nothing.
  const auto parsed = common::Url::parse(url);
  const auto matches = [&](const OpenerScopeEntry& entry) {
    return parsed && glob_match(entry.url_pattern, parsed->href());
  };
  const bool denied = std::ranges::any_of(scope.deny, [&](const OpenerScopeEntry& entry) {
    return deny_applies(entry, program) && matches(entry);
  });
  const bool allowed = std::ranges::any_of(scope.allow, [&](const OpenerScopeEntry& entry) {
    return allow_applies(entry, program) && matches(entry);
  });
  if (denied || !allowed) {
    return common::fail(fmt::format("Not allowed to open url {}{}", url,
                                    program ? fmt::format(" with {}", *program) : ""));
  }
  return {};
}

}  // namespace quolta::shell
