#!/usr/bin/env bash
# The navigation policy in the real client: refused addresses (a user's click on a link, an
# embedded frame) stay out of the web view and reach the desktop's launcher whole; a
# missing launcher is one line on standard error; no injected script takes a click (new-
# window clicks reach the engine, see new_window.test.sh); and the client marker cookie on
# the service's hosts only.
source "$(dirname "$0")/lib/harness.sh"
source "$(dirname "$0")/lib/nav_pages.sh"


expect_report() {
  local what=$1
  shift
  if e2e_wait_until 60 report_has "$@"; then
    e2e_say "$E2E_CASE: ok: $what"
  else
    e2e_say "$E2E_CASE: FAIL: $what; the pages reported:"
    sed 's/^/    /' "$REPORTS" >&2
    E2E_FAILURES=$((E2E_FAILURES + 1))
  fi
}

opened_exactly() { [[ -f $OPENED && $(cat "$OPENED") == "$1" ]]; }
nothing_opened() { [[ ! -e $OPENED ]]; }
no_navigation_line() { ! grep -q '^quolta-navigation: ' "$E2E_STDERR"; }

case_plain_click() {
  start_pages
  e2e_make_fake_launcher
  e2e_start_client PATH="$FAKE_BIN:/usr/bin:/bin" QUOLTA_START_URL="$PAGES/link"
  expect_report "the link page loaded" '"event":"ready"' "\"href\":\"$PAGES/link\""
  e2e_check "a user's click on the link is possible" e2e_click_at 300 150
  e2e_check "xdg-open got the whole address" e2e_wait_until 30 opened_exactly "http://outside.example/x?y#z"
  # The page still answers: a click on its ping area reports from the same address.
  e2e_check "a click on the page's ping area is possible" e2e_click_at 300 600
  expect_report "the web view stayed on the link page" '"event":"alive"' "\"href\":\"$PAGES/link\""
  e2e_check "exactly one hand-off" opened_exactly "http://outside.example/x?y#z"
  e2e_check "no navigation failure line" no_navigation_line
  e2e_close_client
}

case_subframe() {
  start_pages
  e2e_make_fake_launcher
  e2e_start_client PATH="$FAKE_BIN:/usr/bin:/bin" QUOLTA_START_URL="$PAGES/frame"
  expect_report "the frame's navigation was cancelled (it is still the initial document)" \
    '"event":"ready"' '"frame":"about:blank"' "\"href\":\"$PAGES/frame\""
  e2e_check "xdg-open got the frame's whole address" e2e_wait_until 30 opened_exactly "http://outside.example/framed?a#b"
  e2e_check "a click on the page's ping area is possible" e2e_click_at 600 600
  expect_report "the top page stayed" '"event":"alive"' "\"href\":\"$PAGES/frame\""
  e2e_check "no navigation failure line" no_navigation_line
  e2e_close_client
}

case_no_launcher() {
  start_pages
  mkdir -p "$E2E_CASE_DIR/empty"
  e2e_start_client PATH="$E2E_CASE_DIR/empty" QUOLTA_START_URL="$PAGES/link"
  expect_report "the link page loaded" '"event":"ready"' "\"href\":\"$PAGES/link\""
  e2e_check "a user's click on the link is possible" e2e_click_at 300 150
  local line="quolta-navigation: failed to open http://outside.example/x?y#z: No such file or directory (os error 2)"
  e2e_expect_line "$line" 30
  e2e_check "a click on the page's ping area is possible" e2e_click_at 300 600
  expect_report "the web view stayed on the link page" '"event":"alive"' "\"href\":\"$PAGES/link\""
  e2e_check "the failure is written once" test "$(grep -cxF -- "$line" "$E2E_STDERR")" -eq 1
  e2e_close_client
}

# The same refused click with standard error on a full device: the failure line cannot be
# written, and the client carries on as if it had been.
case_no_launcher_stderr_full() {
  start_pages
  mkdir -p "$E2E_CASE_DIR/empty"
  local wrapper=$E2E_CASE_DIR/stderr-full
  printf '%s\n' '#!/bin/sh' "exec '$E2E_CLIENT' \"\$@\" 2>/dev/full" >"$wrapper"
  chmod +x "$wrapper"
  E2E_CLIENT=$wrapper
  e2e_start_client PATH="$E2E_CASE_DIR/empty" QUOLTA_START_URL="$PAGES/link"
  expect_report "the link page loaded" '"event":"ready"' "\"href\":\"$PAGES/link\""
  e2e_check "a user's click on the link is possible" e2e_click_at 300 150
  sleep 2
  e2e_check "the client is still running after the refused click" e2e_client_running
  e2e_check "a click on the page's ping area is possible" e2e_click_at 300 600
  expect_report "the web view stayed on the link page" '"event":"alive"' "\"href\":\"$PAGES/link\""
  e2e_close_client
}

case_click_script() {
  start_pages
  e2e_make_fake_launcher
  e2e_start_client PATH="$FAKE_BIN:/usr/bin:/bin" QUOLTA_START_URL="$PAGES/clicks"
  expect_report "no injected script cancelled a click or called the bridge" \
    '"event":"done"' '"mismatches":"[]"'
  expect_report "the bridge refuses open_url on a remote page" \
    '"event":"done"' '"direct":"Command plugin:opener|open_url not allowed by ACL"'
  expect_report "no unhandled rejection surfaced" '"event":"done"' '"unhandled":"[]"'
  e2e_check "nothing was opened" nothing_opened
  e2e_close_client
}

case_marker_cookie() {
  start_pages --https
  e2e_make_fake_launcher
  e2e_start_client PATH="$FAKE_BIN:/usr/bin:/bin" QUOLTA_START_URL="https://cdn.quolta.app/marker?step=0"
  local marker='"cookie":"quolta_client=linux-app"'
  expect_report "cdn.quolta.app's first script finds the marker on its first load" \
    '"page":"marker"' '"step":"0"' '"host":"cdn.quolta.app"' "$marker"
  expect_report "quolta.app's first script finds the marker on its first load" \
    '"step":"1"' '"host":"quolta.app"' "$marker"
  expect_report "app.quolta.app's first script finds the marker" '"step":"2"' '"host":"app.quolta.app"' "$marker"
  expect_report "127.0.0.1 gets no marker" '"step":"3"' "\"host\":\"127.0.0.1:$PAGES_PORT\"" '"cookie":""'
  expect_report "localhost gets no marker" '"step":"4"' "\"host\":\"localhost:$PAGES_PORT\"" '"cookie":""'
  e2e_check "nothing was handed to the launcher" nothing_opened
  e2e_close_client
}

e2e_main "$@" -- case_plain_click case_subframe case_no_launcher case_no_launcher_stderr_full case_click_script \
  case_marker_cookie
