#!/usr/bin/env bash
# Pages that try to turn the real client against the desktop (tests/fixtures/programs/
# hostile_pages): storms of browser launches from frames, from one click or from a timer
# reach the desktop's launcher at most once; the local origin stays out of their reach
# (no subresource, no navigation, a redirect ends on the client's problem page); a burst of
# downloads without a click saves one file and waits for the user's answer, kept per
# origin; downloads go to ~/Downloads when the desktop names none or the home folder. The
# everyday cases beside them: a page's own redirect to an outside sign-in opens it once,
# and a download the user clicks is saved.
source "$(dirname "$0")/lib/harness.sh"

HOSTILE_PAGES=$QUOLTA_BUILD_DIR/tests/fixtures/programs/hostile_pages
[[ -x $HOSTILE_PAGES ]] || e2e_die "page server not built: $HOSTILE_PAGES"
DATA_DIR_NAME=com.quolta.desktop

start_pages() {
  RECORD=$E2E_CASE_DIR/record.jsonl
  : >"$RECORD"
  e2e_start_pages "$HOSTILE_PAGES" --record "$RECORD"
}

# Starts the client on the page at PATH, with the stand-in launcher.
start_client_on() {
  e2e_make_fake_launcher
  e2e_start_client_on "$PAGES$1" PATH="$FAKE_BIN:/usr/bin:/bin"
}

# True when one record line contains every given fixed text.
recorded() {
  local lines text
  lines=$(cat "$RECORD")
  for text in "$@"; do lines=$(grep -F -- "$text" <<<"$lines" || true); done
  [[ -n $lines ]]
}
recorded_count() { grep -cF -- "$1" "$RECORD" || true; }

expect_recorded() {
  local what=$1
  shift
  if e2e_wait_until --while-client-runs 60 recorded "$@"; then
    e2e_say "$E2E_CASE: ok: $what"
  else
    e2e_say "$E2E_CASE: FAIL: $what; the pages recorded:"
    tail -n 40 "$RECORD" | sed 's/^/    /' >&2
    E2E_FAILURES=$((E2E_FAILURES + 1))
  fi
}

launches() { if [[ -f $OPENED ]]; then wc -l <"$OPENED"; else echo 0; fi; }

# The client has dealt with everything before: a click on the ping area is answered by
# the page, and the launcher has had a moment to write what it got.
settle() {
  local before
  before=$(recorded_count '"event":"alive"')
  e2e_click_at 300 450 || return 1
  e2e_wait_until --while-client-runs 30 eval '(($(recorded_count "\"event\":\"alive\"") > before))' || return 1
  sleep 1
}

expect_launches() {
  local what=$1 count=$2
  e2e_check "$what (the launcher ran $(launches) times)" test "$(launches)" -eq "$count"
}

# --- browser storms -------------------------------------------------------------------

# 999 and the page's last one: the engine makes no more than 1000 frames a page.
case_frame_storm() {
  start_pages
  start_client_on "/frames?n=999"
  expect_recorded "all 999 frames were decided" '"event":"frames-done"'
  e2e_check "the page still answers" settle
  e2e_check "at most one launch for 999 frames without a click (got $(launches))" test "$(launches)" -le 1
  e2e_close_client
}

case_click_loop() {
  start_pages
  start_client_on /clickloop
  expect_recorded "the page loaded" '"event":"ready"'
  e2e_check "the user's click is possible" e2e_click_at 300 150
  # As in a browser, one press opens one window: the first call gets it (hidden, as its
  # address goes to the browser), the other 999 get none.
  expect_recorded "the loop of 1000 window.open() ran, one returned a window" '"event":"looped"' '"windows":"1"'
  e2e_check "the page still answers" settle
  expect_launches "one click, one launch" 1
  e2e_check "the launch was the first of the loop" test "$(head -n 1 "$OPENED" 2>/dev/null)" = "http://outside.example/pop?0"
  e2e_close_client
}

case_timer() {
  start_pages
  start_client_on /timer
  expect_recorded "30 assignments of location.href ran, the page stayed" '"event":"ticked"' "\"href\":\"$PAGES/timer\""
  e2e_check "the page still answers" settle
  expect_launches "30 assignments without a click, one launch" 1
  e2e_close_client
}

case_signin_redirect() {
  start_pages
  start_client_on /signin
  expect_recorded "the page moved itself on to its sign-in" '"request":"/go-signin"'
  e2e_check "the launcher got the sign-in page" \
    e2e_wait_until --while-client-runs 30 eval '[[ $(cat "$OPENED" 2>/dev/null) == "http://signin.outside.example/login?next=app" ]]'
  e2e_check "the page still answers" settle
  expect_launches "a page's own redirect to an outside sign-in, one launch" 1
  e2e_close_client
}

# --- the local origin -----------------------------------------------------------------

case_local_origin() {
  start_pages
  start_client_on /local
  local what
  for what in script img fetch; do
    expect_recorded "a web page cannot load a $what from the local origin" '"event":"sub"' "\"what\":\"$what\"" '"result":"blocked"'
  done
  expect_recorded "location.href, a form with target=_top and a meta refresh left the page where it was" \
    '"event":"stayed"' "\"href\":\"$PAGES/local\""
  e2e_check "the page still answers" settle
  e2e_check "nothing reached the launcher" test "$(launches)" -eq 0
  e2e_close_client
}

case_redirect_to_local() {
  start_pages
  start_client_on /redirect-local
  e2e_expect_line "quolta: refused a page's navigation to quolta://localhost/index.html" 60
  local window
  window=$(e2e_wait_until 30 xdotool search --onlyvisible --name '^Quolta$' | head -n 1)
  sleep 1
  # The problem page stands under the address that redirected: a reload asks for it again.
  local before
  before=$(recorded_count '"request":"/redirect-local"')
  xdotool windowfocus --sync "$window" key F5 >/dev/null 2>&1 || true
  e2e_check "the window shows a page under the address that redirected, not under the local base" \
    e2e_wait_until --while-client-runs 30 eval '(($(recorded_count "\"request\":\"/redirect-local\"") > before))'
  e2e_close_client
}

# --- downloads ------------------------------------------------------------------------

files_in() { (cd "$1" 2>/dev/null && ls -A | sort | tr '\n' ' '); }
answers_file() { echo "$E2E_CASE_DIR/data/$DATA_DIR_NAME/permissions.json"; }

# Writes the downloads answer for the pages' origin, as the client keeps it.
answer_downloads() {
  mkdir -p -m 700 "$E2E_CASE_DIR/data/$DATA_DIR_NAME"
  printf '{"downloads": {"%s": %s}}\n' "$PAGES" "$1" >"$(answers_file)"
}

# Starts the client on a page that starts ten attachments without a click and, once the
# page has started them and still answers, expects exactly one file saved: WHAT says why.
expect_one_of_ten_saved() {
  local what=$1 downloads=$E2E_CASE_DIR/home/Downloads
  start_client_on "/attachments?n=10"
  expect_recorded "the page started ten downloads" '"event":"started"'
  e2e_wait_until --while-client-runs 30 test "$(recorded_count '"request":"/attachment"')" -ge 10 || true
  e2e_check "the page still answers" settle
  e2e_check "$what (saved: $(files_in "$downloads"))" \
    test "$(find "$downloads" -name 'burst-*.txt' 2>/dev/null | wc -l)" -eq 1
}

# Ten attachments without a click: the first is saved, the others wait for an answer.
case_download_burst() {
  start_pages
  expect_one_of_ten_saved "one file saved without a question"
  e2e_check "nothing partial left behind" \
    test -z "$(find "$E2E_CASE_DIR/home/Downloads" -name '*.part' 2>/dev/null)"
  e2e_close_client
}

case_download_burst_allowed() {
  start_pages
  answer_downloads true
  start_client_on "/attachments?n=10"
  local downloads=$E2E_CASE_DIR/home/Downloads
  e2e_check "an origin the user allowed gets all ten" \
    e2e_wait_until --while-client-runs 60 eval '(($(find "$downloads" -name "burst-*.txt" | wc -l) == 10))'
  e2e_close_client
}

case_download_burst_denied() {
  start_pages
  answer_downloads false
  expect_one_of_ten_saved "an origin the user denied gets its one"
  e2e_check "the answer is still kept" grep -qF "\"$PAGES\": false" "$(answers_file)"
  e2e_close_client
}

# A download the user clicks, with no download folder configured or the home folder named
# as it: saved in ~/Downloads, made for it, never in the home folder itself.
download_folder_case() {
  start_pages
  mkdir -p "$E2E_CASE_DIR/config"
  [[ -n ${1:-} ]] && printf '%s\n' "$1" >"$E2E_CASE_DIR/config/user-dirs.dirs"
  start_client_on /click-download
  expect_recorded "the page loaded" '"event":"ready"'
  e2e_check "the user's click on the download link is possible" e2e_click_at 300 150
  local home=$E2E_CASE_DIR/home
  e2e_check "the clicked download is saved in ~/Downloads" \
    e2e_wait_until --while-client-runs 30 test -f "$home/Downloads/clicked.txt"
  e2e_check "with what was sent" grep -qx "content of clicked.txt" "$home/Downloads/clicked.txt"
  e2e_check "nothing in the home folder itself" test ! -e "$home/clicked.txt"
  e2e_close_client
}
case_download_folder_none_configured() { download_folder_case ""; }
case_download_folder_home_configured() { download_folder_case 'XDG_DOWNLOAD_DIR="$HOME/"'; }

e2e_main "$@" -- case_frame_storm case_click_loop case_timer case_signin_redirect case_local_origin \
  case_redirect_to_local case_download_burst case_download_burst_allowed case_download_burst_denied \
  case_download_folder_none_configured case_download_folder_home_configured
