/*
 * Decides whether a page may invoke a command by testing the command name, the page's origin and
 * its window and web view labels against a permission table. The scheme of the page address
 * settles once whether the page is local, and that answer feeds the origin test of each entry
 * examined. No state is kept between calls.
 */
#include "acl.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "common/ascii.h"
#include "failures/local_scheme.h"

namespace quolta::shell {
namespace {

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto scheme = url.substr(0, colon);
  if (!common::is_ascii_alpha(scheme.front())) return {};
  std::string lowered;
  for (char c : scheme) {
    if (!common::is_ascii_alphanumeric(c) && c != '+' && c != '-' && c != '.') return {};
    lowered += common::ascii_lower(c);
  }
  return lowered;
}

// A URL pattern is never tried on a local page, so even "*" covers remote pages only.
bool origin_matches(const PermissionOrigin& origin, bool local, std::string_view page_url) {
  if (origin.kind == PermissionOrigin::Kind::local) return local;
  return !local && glob_match(origin.url_pattern, page_url);
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const auto& p) { return glob_match(p, text); });
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: the last "*" seen.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      // Lets the last star swallow one more character and retries: "a*bc" on "abbc" fails at the
      // second "b", then matches with the star holding the first.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_local_page(std::string_view page_url) { return scheme_of(page_url) == std::string_view(local_scheme); }

common::Result<void> check_invocation(const PermissionTable& table, std::string_view command,
                                      const InvocationSource& source) {
  if (command == fetch_channel_command) return {};
  const bool local = is_local_page(source.page_url);
  auto refused = [&] { return common::fail(fmt::format("Command {} not allowed by ACL", command)); };

  // Labels play no part here, so a denial holds in whichever window the page sits.
  for (const auto& entry : table.denied) {
    if (entry.command == command && origin_matches(entry.origin, local, source.page_url)) {
      return refused();
    }
  }
  for (const auto& entry : table.allowed) {
    if (entry.command != command || !origin_matches(entry.origin, local, source.page_url)) continue;
    // One matching label is enough; an entry with both lists empty allows nothing.
    if (any_glob(entry.window_patterns, source.window_label) ||
        any_glob(entry.webview_patterns, source.webview_label)) {
      return {};
    }
  }
  // Without a matching entry the answer is refusal, so an empty table permits only the channel
  // fetch.
  return refused();
}

}  // namespace quolta::shell
