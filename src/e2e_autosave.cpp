/*
 * Saves one bookmark from inside the loaded page and logs how it went, driven by environment
 * variables. The calling thread turns the variables into a Request and the Request into a finished
 * script; a background task then waits, runs the script in the web view and polls the page's
 * address. The address fragment carries the outcome back from the script, so the script template
 * and reported_outcome must agree on its form.
 */
#include "e2e_autosave.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/diagnostic.h"
#include "common/env.h"
#include "common/script_literal.h"
#include "config/constants.h"
#include "e2e_session.h"
#include "shell/tasks.h"

namespace quolta::e2e_autosave {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view default_title = "Linux desktop e2e save";
// The script template spells this prefix out in its three location.hash lines, so both places must
// change together, or polling would find no outcome.
constexpr std::string_view marker = "quolta-e2e=";
// The script runs once the sign-in check (at most 27 s) is over; then one poll a second.
constexpr auto eval_at = 55s;
constexpr auto poll_interval = 1s;
// The last poll comes at 55 + 15 = 70 s. The closing message in autosave_task has its 15s written
// out and must follow a change here.
constexpr int poll_attempts = 15;

void report(std::string_view text) { common::diagnostic("quolta e2e: {}", text); }

// `text` made safe inside a single-quoted script string: whatever the text holds, the
// string's value is exactly that text. Ordinary origins pass unchanged.
std::string single_quoted_content(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029") {
      // Line and paragraph separators end a line in older script grammars.
      out += text.substr(i, 3) == "\u2028" ? "\\u2028" : "\\u2029";
      // Both separators take three bytes in UTF-8: two are skipped here and the loop's own
      // increment passes the third. Near the end of the text substr yields fewer than three bytes,
      // which match neither.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The save script, two spaces of indentation per nesting level; {{ }} are literal braces.
constexpr std::string_view script_template =
    "(function() {{\n"
    "  try {{\n"
    "    var body = JSON.parse({});\n"
    "    var xhr = new XMLHttpRequest();\n"
    "    xhr.open('POST', '{}/api/trpc/bookmarks.create?batch=1', false);\n"
    "    xhr.withCredentials = true;\n"
    "    xhr.setRequestHeader('Content-Type', 'application/json');\n"
    "    xhr.send(JSON.stringify(body));\n"
    "    // Console output never leaves WebKitGTK, so the outcome is reported through the URL"
    " fragment, which the native side reads back.\n"
    "    if (xhr.status >= 200 && xhr.status < 300 && xhr.responseText.indexOf('\"result\"')"
    " !== -1) {{\n"
    "      location.hash = 'quolta-e2e=ok';\n"
    "      return 'ok';\n"
    "    }}\n"
    "    location.hash = 'quolta-e2e=fail-' + xhr.status + '-' +"
    " encodeURIComponent(xhr.responseText.slice(0, 240));\n"
    "    return 'fail';\n"
    "  }} catch (e) {{\n"
    "    location.hash = 'quolta-e2e=error-' + encodeURIComponent(String(e).slice(0, 240));\n"
    "    return 'err';\n"
    "  }}\n"
    "}})()";

void autosave_task(const shell::Webview& main, const std::string& script) {
  shell::TaskClock clock;
  clock.sleep_until(eval_at);
  // Read before the script runs, because the script changes the fragment; the last message can
  // then name the page the script was sent to.
  std::string before = e2e_session::current_url(main);
  report(fmt::format("autosave eval on {}", before));
  if (auto evaluated = main.eval(script); !evaluated) {
    report(fmt::format("autosave eval failed: {}", evaluated.error().message));
    return;
  }
  for (int attempt = 1; attempt <= poll_attempts; ++attempt) {
    clock.sleep_until(eval_at + attempt * poll_interval);
    // An address that cannot be read, or that lacks the marker, counts as not yet reported, so
    // polling goes on.
    if (auto outcome = reported_outcome(main.url())) {
      report(fmt::format("autosave {}", *outcome));
      return;
    }
  }
  report(fmt::format("autosave reported nothing within 15s (script did not run on {})", before));
}

}  // namespace

std::optional<std::string> save_url_from(const std::optional<std::string>& raw) {
  return common::trimmed_non_empty(raw);
}

std::string title_from(const std::optional<std::string>& raw) {
  if (!raw || common::is_blank(*raw)) {
    return std::string(default_title);
  }
  return *raw;
}

std::string origin_from(const std::optional<std::string>& raw) {
  std::string_view origin = raw && !common::is_blank(*raw) ? *raw : config::default_origin;
  return std::string(common::trim_trailing(origin, '/'));
}

std::vector<std::string> tags_from(const std::optional<std::string>& stamp) {
  std::vector<std::string> tags{"qa-linux-desktop"};
  if (stamp && !stamp->empty()) {
    tags.push_back(fmt::format("run-{}", *stamp));
  }
  return tags;
}

std::string request_body(const Request& request) {
  // ordered_json keeps members in insertion order, so these assignments fix the order in the text:
  // {"0":{"json":{"isReadLater":true,"tags":[...],"title":"...","url":"..."}}}.
  nlohmann::ordered_json input;
  input["isReadLater"] = true;
  input["tags"] = request.tags;
  input["title"] = request.title;
  input["url"] = request.url;
  nlohmann::ordered_json batch;
  batch["0"]["json"] = std::move(input);
  // The texts come from the environment, already checked to be UTF-8; replace rather than
  // throw should anything else ever arrive.
  return batch.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string save_script(const Request& request) {
  // The body becomes a whole script literal with its own quotes, which JSON.parse reads back. The
  // origin lands between quotes the template already has, so just its content is escaped.
  return fmt::format(script_template, common::script_string_literal(request_body(request)),
                     single_quoted_content(request.origin));
}

std::optional<std::string> reported_outcome(const common::Result<common::Url>& url) {
  if (!url) {
    return std::nullopt;
  }
  auto fragment = url->fragment();
  if (!fragment || !fragment->starts_with(marker)) {
    return std::nullopt;
  }
  // The marker is 11 characters long: quolta-e2e=fail-500-x yields fail-500-x.
  return fragment->substr(marker.size());
}

void schedule_autosave_if_configured(const shell::Webview& main) {
  auto url = save_url_from(common::env_var("QUOLTA_E2E_SAVE_URL"));
  if (!url) {
    return;
  }
  Request request;
  request.url = std::move(*url);
  request.title = title_from(common::env_var("QUOLTA_E2E_SAVE_TITLE"));
  request.origin = origin_from(common::env_var("QUOLTA_E2E_ORIGIN"));
  request.tags = tags_from(common::env_var("QUOLTA_E2E_STAMP"));

  // The task holds its own copies of the web view handle and the script, since this function
  // returns long before the 55 s are over.
  shell::spawn_task([main, script = save_script(request)] { autosave_task(main, script); });
}

}  // namespace quolta::e2e_autosave
