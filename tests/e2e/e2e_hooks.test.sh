#!/usr/bin/env bash
# The automation hooks end to end: the real client signs in with QUOLTA_E2E_AUTH_SESSION
# (through the cookie store, or through the page-cookie fallback when the service does not
# see the stored cookie) and saves a bookmark from inside the service's page, against a fake
# service under the service's real host names. Four client runs side by side, ~75 s each:
# the hooks wait 55 s before the save and poll up to 15 s after it.
source "$(dirname "$0")/lib/harness.sh"
E2E_TOOLS=(jq)

readonly APP=https://app.quolta.app/app
readonly LOGIN=https://app.quolta.app/auth/login
readonly BOOKMARK_PATH="/api/trpc/bookmarks.create?batch=1"

# The hooks' lines ("quolta e2e: …") of the client's standard error must be exactly these.
expect_hook_lines() {
  local expected actual
  expected=$(printf 'quolta e2e: %s\n' "$@")
  actual=$(e2e_hook_lines)
  if [[ $actual == "$expected" ]]; then
    e2e_say "$E2E_CASE: ok: the hooks wrote exactly the expected lines"
  else
    e2e_say "$E2E_CASE: FAIL: the hooks' lines differ; expected:"
    sed 's/^/    /' <<<"$expected" >&2
    e2e_say "got:"
    sed 's/^/    /' <<<"$actual" >&2
    E2E_FAILURES=$((E2E_FAILURES + 1))
  fi
}

# A jq filter's output over the recorded requests.
recorded() { jq -r "$1" "$E2E_RECORD"; }

bookmark_calls() { recorded "select(.method == \"POST\" and .path == \"$1\")"; }

# auth_session values that requests for `path` carried.
session_cookies_sent_to() {
  recorded "select(.path == \"$1\") | .cookies | split(\"; \")[] | select(startswith(\"auth_session=\"))"
}

# The stored cookie belongs to quolta.app alone, so app.quolta.app redirects to sign-in;
# the page cookie (domain .quolta.app) then signs in. The token's quote and backslash reach
# the service unchanged, and the bookmark is saved with that session.
case_page_cookie_signs_in_and_saves() {
  local token='tok"en\1'
  e2e_start_service --mode auth --token "$token" --autosave-answer ok
  e2e_start_client QUOLTA_E2E_AUTH_SESSION=" $token "$'\t' QUOLTA_E2E_ORIGIN="https://app.quolta.app//" \
    QUOLTA_E2E_SAVE_URL=" https://example.com/a?q=\"x\"&p=a\\b " \
    QUOLTA_E2E_SAVE_TITLE=$' Größe "quoted" \\ back\nline ✓ ' QUOLTA_E2E_STAMP=20261215-1
  e2e_expect_line "quolta e2e: set_cookie did not sign in ($LOGIN); writing cookie from page" 60
  e2e_expect_line "quolta e2e: after page cookie: signed in ($APP)" 40
  e2e_expect_line "quolta e2e: autosave ok" 90
  expect_hook_lines \
    "set_cookie did not sign in ($LOGIN); writing cookie from page" \
    "after page cookie: signed in ($APP)" \
    "autosave eval on $APP" \
    "autosave ok"

  local expected_body
  expected_body='{"0":{"json":{"isReadLater":true,"tags":["qa-linux-desktop","run-20261215-1"],"title":" Größe \"quoted\" \\ back\nline ✓ ","url":"https://example.com/a?q=\"x\"&p=a\\b"}}}'
  e2e_check "exactly one bookmark call, with exactly the expected body" \
    test "$(bookmark_calls "$BOOKMARK_PATH" | jq -sr 'map(.body) | join("\n")')" == "$expected_body"
  e2e_check "the bookmark call carried the session cookie" \
    test "$(bookmark_calls "$BOOKMARK_PATH" | jq -r '.cookies | split("; ")[] | select(startswith("auth_session="))')" \
    == "auth_session=$token"
  e2e_check "the page cookie reached /app with the token unchanged" \
    grep -qxF "auth_session=$token" <(session_cookies_sent_to /app)
  e2e_close_client
}

# A service that lets /app through: the first check already finds the application page.
# The cookie store's cookie is for quolta.app alone and never reaches app.quolta.app. A 200
# answer without "result" is reported as a failure with the answer's text.
case_set_cookie_signs_in_and_save_fails_200() {
  e2e_start_service --mode open --autosave-answer no-result
  e2e_start_client QUOLTA_E2E_AUTH_SESSION=abc QUOLTA_E2E_SAVE_URL=https://example.com/open
  e2e_expect_line "quolta e2e: signed in via set_cookie ($APP)" 60
  e2e_expect_line "quolta e2e: autosave fail-200-" 100
  expect_hook_lines \
    "signed in via set_cookie ($APP)" \
    "autosave eval on $APP" \
    "autosave fail-200-%5B%7B%22error%22%3A%7B%22json%22%3A%7B%22message%22%3A%22not%20saved%22%2C%22code%22%3A-32603%7D%7D%7D%5D"
  e2e_check "app.quolta.app never received the stored auth_session cookie" \
    test -z "$(recorded 'select(.cookies | contains("auth_session")) | .path')"
  e2e_check "the default title and tag went to the default origin" \
    test "$(bookmark_calls "$BOOKMARK_PATH" | jq -r .body)" \
    == '{"0":{"json":{"isReadLater":true,"tags":["qa-linux-desktop"],"title":"Linux desktop e2e save","url":"https://example.com/open"}}}'
  e2e_close_client
}

# A token the service refuses: the fallback writes the cookie, and the second check still
# finds the sign-in page. The save runs there and the service answers 500.
case_refused_token_and_save_fails_500() {
  e2e_start_service --mode auth --token right-token --autosave-answer 500
  e2e_start_client QUOLTA_E2E_AUTH_SESSION=wrong-token QUOLTA_E2E_SAVE_URL=https://example.com/refused
  e2e_expect_line "quolta e2e: after page cookie: still signed out ($LOGIN)" 60
  e2e_expect_line "quolta e2e: autosave fail-500-" 100
  expect_hook_lines \
    "set_cookie did not sign in ($LOGIN); writing cookie from page" \
    "after page cookie: still signed out ($LOGIN)" \
    "autosave eval on $LOGIN" \
    "autosave fail-500-bookmark%20store%20unavailable"
  e2e_check "the refused token was sent to /app by the page cookie" \
    grep -qxF "auth_session=wrong-token" <(session_cookies_sent_to /app)
  e2e_close_client
}

# No session token: the session hook stays silent. The page leaves for another one as soon
# as the script sets its fragment, so no marker is ever read: the time-out line names the
# page from before the evaluation.
case_silent_session_and_save_times_out() {
  e2e_start_service --mode open --leave-on-hash yes
  e2e_start_client QUOLTA_E2E_SAVE_URL=https://example.com/left QUOLTA_E2E_ORIGIN=https://app.quolta.app///
  e2e_expect_line "quolta e2e: autosave reported nothing within 15s" 100
  expect_hook_lines \
    "autosave eval on $APP" \
    "autosave reported nothing within 15s (script did not run on $APP)"
  e2e_check "the save request went to the origin without its trailing slashes" \
    test -n "$(bookmark_calls "$BOOKMARK_PATH")"
  e2e_check "the page then left for another one" test -n "$(recorded 'select(.path == "/elsewhere")')"
  e2e_close_client
}

e2e_main "$@" -- \
  case_page_cookie_signs_in_and_saves \
  case_set_cookie_signs_in_and_save_fails_200 \
  case_refused_token_and_save_fails_500 \
  case_silent_session_and_save_times_out
