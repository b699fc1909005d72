#!/usr/bin/env bash
# Requests for a new window in the real client, made by a user's real clicks: a link with
# target "_blank", a Ctrl-, Shift- and middle click on a plain link (to the service itself,
# which a plain click would load inside), and window.open() from a click handler each hand
# the whole address to the desktop's launcher exactly once, while the page stays where it
# is; window.open() from a timer without a user gesture opens nothing.
source "$(dirname "$0")/lib/harness.sh"
source "$(dirname "$0")/lib/nav_pages.sh"


opened_lines() { if [[ -f $OPENED ]]; then wc -l <"$OPENED"; else echo 0; fi; }
opened_count_is() { (($(opened_lines) == $1)); }

# Clicks at (x, y) in the client's window with BUTTON, holding MODIFIER ("" for none).
click() {
  local x=$1 y=$2 button=$3 modifier=${4:-} window
  window=$(xdotool search --onlyvisible --name '^Quolta$' | head -n 1)
  [[ -n $window ]] || return 1
  xdotool mousemove --window "$window" "$x" "$y"
  if [[ -n $modifier ]]; then
    xdotool keydown "$modifier" click "$button" keyup "$modifier"
  else
    xdotool click "$button"
  fi
}

# One click, then the launcher must have been started once more with ADDRESS, and never
# again within a second (one hand-off, not two).
expect_one_hand_off() {
  local what=$1 address=$2 x=$3 y=$4 button=$5 modifier=${6:-}
  local before
  before=$(opened_lines)
  if ! click "$x" "$y" "$button" "$modifier"; then
    e2e_check "$what: the click is possible" false
    return
  fi
  e2e_wait_until 20 opened_count_is $((before + 1)) || true
  sleep 1
  e2e_check "$what: one launch (got $(($(opened_lines) - before)))" opened_count_is $((before + 1))
  e2e_check "$what: the launcher got the whole address" \
    test "$(tail -n 1 "$OPENED" 2>/dev/null)" = "$address"
}

case_new_window_requests() {
  start_pages
  e2e_make_fake_launcher
  e2e_start_client_on "$PAGES/newwin" PATH="$FAKE_BIN:/usr/bin:/bin"
  e2e_wait_until 60 report_has '"event":"ready"' "\"href\":\"$PAGES/newwin\"" ||
    e2e_die "the page did not load: $(cat "$REPORTS")"
  e2e_wait_until 30 report_has '"event":"timer"' || e2e_die "the page's timer did not run: $(cat "$REPORTS")"
  e2e_check "window.open() from a timer returned no window" report_has '"event":"timer"' '"opened":"null"'
  e2e_check "window.open() from a timer opened nothing" opened_count_is 0

  expect_one_hand_off "a click on a target=_blank link" "https://outside.example/blank?a=1#x" 300 45 1
  expect_one_hand_off "a Ctrl-click on a plain link to the service" "https://app.quolta.app/plain?b=2" 300 145 1 ctrl
  expect_one_hand_off "a Shift-click on a plain link" "https://app.quolta.app/plain?b=2" 300 145 1 shift
  expect_one_hand_off "a middle click on a plain link" "https://app.quolta.app/plain?b=2" 300 145 2
  expect_one_hand_off "a middle click on a target=_blank link" "https://outside.example/blank?a=1#x" 300 45 2
  expect_one_hand_off "window.open() in a click handler" "https://outside.example/opened?c=3#w" 300 245 1

  e2e_check "a click on the page's ping area is possible" click 300 600 1
  e2e_check "the page stayed where it was" \
    e2e_wait_until 30 report_has '"event":"alive"' "\"href\":\"$PAGES/newwin\""
  e2e_check "the timer's address never reached the launcher" eval "! grep -q timer '$OPENED'"
  e2e_check "no navigation failure line" eval "! grep -q '^quolta-navigation: ' '$E2E_STDERR'"
  e2e_close_client
}

# Without any launcher, a new-window request is one failure line and changes nothing else.
case_new_window_without_launcher() {
  start_pages
  mkdir -p "$E2E_CASE_DIR/empty"
  e2e_start_client_on "$PAGES/newwin" PATH="$E2E_CASE_DIR/empty"
  e2e_wait_until 60 report_has '"event":"ready"' || e2e_die "the page did not load: $(cat "$REPORTS")"
  e2e_check "a click on the target=_blank link is possible" click 300 45 1
  local line="quolta-navigation: failed to open https://outside.example/blank?a=1#x: No such file or directory (os error 2)"
  e2e_expect_line "$line" 30
  sleep 1
  e2e_check "the failure is written once" test "$(grep -cxF -- "$line" "$E2E_STDERR")" -eq 1
  e2e_check "a click on the page's ping area is possible" click 300 600 1
  e2e_check "the page stayed where it was" \
    e2e_wait_until 30 report_has '"event":"alive"' "\"href\":\"$PAGES/newwin\""
  e2e_close_client
}

e2e_main "$@" -- case_new_window_requests case_new_window_without_launcher
