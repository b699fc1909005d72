#!/usr/bin/env bash
# Everyday use of the real client on loopback pages, driven with keys and mouse buttons
# through xdotool: reload and hard reload, back and forward, zoom kept across a restart,
# find in page handing the keys back to the page, the problem page for a server that is
# down (and the wanted page once it is up) or a certificate that does not fit, the print
# dialog, and downloads in the Downloads folder, several of one name in the same instant.
#
# Each case has its own namespace, display and session bus (tests/e2e/lib/harness.sh); the
# pages come from tests/fixtures/programs/everyday_pages, which records every request.
source "$(dirname "$0")/lib/harness.sh"

PAGES_PROGRAM=$QUOLTA_BUILD_DIR/tests/fixtures/programs/everyday_pages
DATA_DIR_NAME=com.quolta.desktop
[[ -x $PAGES_PROGRAM ]] || e2e_die "page server not built: $PAGES_PROGRAM"

# ---------------------------------------------------------------------------------------

# Starts the page server; PORT (default any) and extra flags may be given. Sets PAGES.
start_pages() {
  local port=${1:-0}
  shift || true
  RECORD=$E2E_CASE_DIR/record.jsonl
  touch "$RECORD"
  e2e_start_pages "$PAGES_PROGRAM" --record "$RECORD" --port "$port" "$@"
}

# Record lines that contain every given fixed text.
recorded() {
  local lines text
  lines=$(cat "$RECORD")
  for text in "$@"; do lines=$(grep -F -- "$text" <<<"$lines" || true); done
  printf '%s' "$lines"
}
recorded_count() { local lines; lines=$(recorded "$@"); [[ -z $lines ]] && echo 0 || wc -l <<<"$lines"; }

# Waits until the record has COUNT lines with every given text.
wait_recorded() {
  local count=$1 limit=$2 deadline
  shift 2
  deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    (($(recorded_count "$@") >= count)) && return 0
    sleep 0.2
  done
  (($(recorded_count "$@") >= count))
}

expect_recorded() {
  local what=$1 count=$2 limit=$3
  shift 3
  if wait_recorded "$count" "$limit" "$@"; then
    e2e_say "$E2E_CASE: ok: $what"
  else
    e2e_say "$E2E_CASE: FAIL: $what; the server recorded:"
    sed 's/^/    /' "$RECORD" >&2
    E2E_FAILURES=$((E2E_FAILURES + 1))
  fi
}

shown() { printf '"event":"shown"'; }

# The client's window once it is visible; sets WINDOW.
find_window() {
  local deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    WINDOW=$(e2e_x11 xdotool search --all --onlyvisible --pid "$E2E_CLIENT_PID" --name '^Quolta$' | head -n 1) || true
    [[ -n $WINDOW ]] && return 0
    e2e_client_running || break
    sleep 0.2
  done
  e2e_die "the client showed no window"
}

# Gives the page the keyboard as a user would: a click into it.
focus_page() {
  e2e_x11 xdotool mousemove --window "$WINDOW" 600 500 click 1 >/dev/null
  e2e_x11 xdotool windowfocus --sync "$WINDOW" >/dev/null || true
  sleep 0.3
}

keys() { e2e_x11 xdotool key --delay 120 "$@" >/dev/null; }
typed() { e2e_x11 xdotool type --delay 120 "$1" >/dev/null; }

close_client() {
  e2e_x11 "$E2E_CLOSE_WINDOW" "$WINDOW" >/dev/null || e2e_die "could not ask the window to close"
  e2e_expect_client_exit_zero "once its window is closed" 30
}

# The width the last "shown" or "resized" report of page NAME gave.
last_width() {
  recorded "\"name\":\"$1\"" '"path":"/report"' | grep -E '"event":"(shown|resized)"' | tail -n 1 |
    sed -n 's/.*"width":"\([0-9]*\)".*/\1/p'
}

# ---------------------------------------------------------------------------------------

case_reload() {
  start_pages
  e2e_start_client_on "$PAGES/page?name=r"
  find_window
  expect_recorded "the page was shown" 1 60 "$(shown)" '"name":"r"'
  focus_page

  local before
  for key in F5 ctrl+r; do
    before=$(recorded_count '"path":"/page"')
    keys "$key"
    expect_recorded "$key reloads the page from the server" $((before + 1)) 20 '"path":"/page"'
    e2e_check "$key is an ordinary reload, not one that bypasses the cache" \
      eval "recorded '\"path\":\"/page\"' | tail -n 1 | grep -qF '\"cache_control\":\"\"'"
  done
  expect_recorded "the reloaded page was shown" 3 20 "$(shown)" '"name":"r"'

  local hard
  for key in ctrl+shift+r shift+F5; do
    before=$(recorded_count '"path":"/page"')
    keys "$key"
    expect_recorded "$key reaches the server" $((before + 1)) 20 '"path":"/page"'
    hard=$(recorded '"path":"/page"' | tail -n 1)
    e2e_say "$E2E_CASE: $key request: $hard"
    e2e_check "$key asks past every cache" grep -qF '"cache_control":"no-cache"' <<<"$hard"
    e2e_check "$key carries no cache validator" grep -qF '"if_modified_since":"","if_none_match":""' <<<"$hard"
  done
  expect_recorded "the page was shown after the hard reloads" 5 20 "$(shown)" '"name":"r"'

  # The page keeps its own keys: a plain "r" reaches it and reloads nothing.
  before=$(recorded_count '"path":"/page"')
  keys r
  expect_recorded "a plain key reaches the page" 1 20 '"event":"key"' '"key":"r"'
  e2e_check "a plain key reloads nothing" test "$(recorded_count '"path":"/page"')" -eq "$before"
  close_client
}

case_history() {
  start_pages
  e2e_start_client_on "$PAGES/page?name=a&next=b"
  find_window
  expect_recorded "the first page moved on to the second" 1 60 "$(shown)" '"name":"b"'
  focus_page

  keys alt+Left
  expect_recorded "Alt+Left goes back" 2 20 "$(shown)" '"name":"a"'
  keys alt+Right
  expect_recorded "Alt+Right goes forward" 2 20 "$(shown)" '"name":"b"'
  e2e_x11 xdotool mousemove --window "$WINDOW" 600 500 click 8 >/dev/null
  expect_recorded "the mouse's back button goes back" 3 20 "$(shown)" '"name":"a"'
  e2e_x11 xdotool mousemove --window "$WINDOW" 600 500 click 9 >/dev/null
  expect_recorded "the mouse's forward button goes forward" 3 20 "$(shown)" '"name":"b"'
  close_client
}

case_zoom() {
  start_pages
  e2e_start_client_on "$PAGES/page?name=z"
  find_window
  expect_recorded "the page was shown" 1 60 "$(shown)" '"name":"z"'
  local normal zoomed
  normal=$(last_width z)
  focus_page
  keys ctrl+plus ctrl+plus
  # 120 %: the page is laid out in a viewport 1/1.2 as wide.
  local wanted=$((normal * 10 / 12))
  local deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)); do
    zoomed=$(last_width z)
    ((zoomed >= wanted - 1 && zoomed <= wanted + 1)) && break
    sleep 0.2
  done
  e2e_check "two Ctrl+plus zoom to 120 % (innerWidth $normal -> $zoomed, wanted about $wanted)" \
    test "$zoomed" -ge $((wanted - 1)) -a "$zoomed" -le $((wanted + 1))
  e2e_check "the zoom level is kept in the data directory" \
    grep -qx '1.2' "$E2E_CASE_DIR/data/$DATA_DIR_NAME/zoom-level"
  close_client

  : >"$RECORD"
  e2e_start_client_on "$PAGES/page?name=z"
  find_window
  expect_recorded "the page was shown after a restart" 1 60 "$(shown)" '"name":"z"'
  local restarted
  restarted=$(last_width z)
  e2e_check "the zoom survives a restart (innerWidth $restarted)" test "$restarted" -ge $((wanted - 1)) -a "$restarted" -le $((wanted + 1))
  focus_page
  keys ctrl+0
  deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)) && [[ $(last_width z) != "$normal" ]]; do sleep 0.2; done
  e2e_check "Ctrl+0 resets the zoom (innerWidth $(last_width z))" test "$(last_width z)" = "$normal"
  close_client
}

case_find() {
  start_pages
  e2e_start_client_on "$PAGES/page?name=f"
  find_window
  expect_recorded "the page was shown" 1 60 "$(shown)" '"name":"f"'
  focus_page
  keys ctrl+f
  sleep 0.5
  typed apple
  keys Return shift+Return F3
  sleep 0.5
  # Only the modifier's own press (Ctrl of Ctrl+F) reaches the page, as in a browser.
  e2e_check "the text typed into the find bar did not reach the page" \
    eval "! recorded '\"event\":\"key\"' | grep -vE '\"key\":\"(Control|Shift)\"' | grep -q ."
  keys Escape
  # A loaded machine may take a moment to handle the keys: "q" until the page reports one.
  local deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)) && [[ $(recorded_count '"key":"q"') == 0 ]]; do
    typed q
    sleep 1
  done
  expect_recorded "after Escape the page has the keyboard again" 1 1 '"event":"key"' '"key":"q"'
  e2e_check "Escape itself was the find bar's" test "$(recorded_count '"key":"Escape"')" -eq 0
  close_client
}

# The server is down at start: the problem page; once it is up the wanted page loads by
# itself within the back-off, with no key pressed.
case_server_down_then_up() {
  local port=8431
  RECORD=$E2E_CASE_DIR/record.jsonl
  : >"$RECORD"
  e2e_start_client_on "http://127.0.0.1:$port/page?name=w"
  find_window
  sleep 4
  e2e_x11 import -window root "$E2E_CASE_DIR/problem-page.png" >/dev/null 2>&1 || true
  e2e_check "the client is still running with the server down" e2e_client_running
  local started=$SECONDS
  start_pages "$port"
  # Retries back off to one a minute, so the page comes at most one longest wait after the
  # server plus the server's own start, which takes long on a loaded machine.
  expect_recorded "the wanted page loads by itself once the server is up" 1 130 "$(shown)" '"name":"w"'
  e2e_say "$E2E_CASE: the page came $((SECONDS - started)) s after the server"
  close_client
}

# A certificate that is not for the address: the problem page, and nothing reaches the
# server, not even after trying again.
case_tls_failure() {
  start_pages 443 --cert "$E2E_PKI/server.pem" --key "$E2E_PKI/server.key"
  e2e_start_client_on "https://localhost/page?name=t"
  find_window
  sleep 4
  focus_page
  keys F5
  sleep 3
  e2e_x11 import -window root "$E2E_CASE_DIR/tls-page.png" >/dev/null 2>&1 || true
  e2e_check "no request reached the server over the untrusted connection" test ! -s "$RECORD"
  e2e_check "the client is still running" e2e_client_running
  close_client
}

case_print_dialog() {
  start_pages
  e2e_start_client_on "$PAGES/page?name=p"
  find_window
  expect_recorded "the page was shown" 1 60 "$(shown)" '"name":"p"'
  focus_page
  keys ctrl+p
  local dialog="" deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)) && [[ -z $dialog ]]; do
    dialog=$(e2e_x11 xdotool search --onlyvisible --name '^Print$' | head -n 1) || true
    sleep 0.3
  done
  e2e_check "Ctrl+P opens the print dialog" test -n "$dialog"
  [[ -n $dialog ]] && e2e_x11 xdotool windowfocus --sync "$dialog" key Escape >/dev/null
  deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)) && e2e_x11 xdotool search --onlyvisible --name '^Print$' >/dev/null; do sleep 0.3; done
  e2e_check "Escape closes the print dialog" eval '! e2e_x11 xdotool search --onlyvisible --name "^Print$" >/dev/null'
  close_client
}

# The Downloads folder's names, sorted, each followed by "|".
downloads_listing() { (cd "$1" 2>/dev/null && ls -A | sort | tr '\n' '|'); }

# Sets DOWNLOADS and points the client's Downloads folder at it.
use_downloads_folder() {
  DOWNLOADS=$E2E_CASE_DIR/home/Downloads
  mkdir -p "$E2E_CASE_DIR/config"
  printf 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n' >"$E2E_CASE_DIR/config/user-dirs.dirs"
}

# The user's answer "Allow" to several downloads from the pages' origin, as the client keeps
# it: these cases start their downloads without a click.
allow_downloads() {
  mkdir -p -m 700 "$E2E_CASE_DIR/data/$DATA_DIR_NAME"
  printf '{"downloads": {"%s": true}}\n' "$PAGES" >"$E2E_CASE_DIR/data/$DATA_DIR_NAME/permissions.json"
}

# All five started in the same instant, each in its own frame.
case_downloads() {
  start_pages
  use_downloads_folder
  allow_downloads
  local downloads=$DOWNLOADS wanted="bashrc|report (1).csv|report.csv|x|"
  e2e_start_client_on "$PAGES/page?name=d&downloads=report.csv,report.csv,../../x,.bashrc,broken"
  find_window
  expect_recorded "the broken download was started" 1 60 '"path":"/broken"'
  # The broken one has ended when its partial file has gone.
  e2e_wait_until --while-client-runs 60 eval '[[ $(downloads_listing "$downloads") == "$wanted" ]]' || true
  e2e_x11 import -window root "$E2E_CASE_DIR/downloads.png" >/dev/null 2>&1 || true
  local listing
  listing=$(downloads_listing "$downloads")
  e2e_say "$E2E_CASE: Downloads holds: $listing"
  e2e_check "two downloads of one name give two files" test -f "$downloads/report.csv" -a -f "$downloads/report (1).csv"
  e2e_check "the files hold what was sent, each its own" \
    test "$(cat "$downloads/report.csv" "$downloads/report (1).csv" | grep -c '^content of report.csv, download [0-9]*$' |
      tr -d ' ')" = 2 -a "$(sort -u "$downloads/report.csv" "$downloads/report (1).csv" | wc -l)" = 2
  e2e_check "\"../../x\" stays inside the Downloads folder" test -f "$downloads/x"
  e2e_check "\".bashrc\" is saved visible" test -f "$downloads/bashrc"
  e2e_check "exactly those four files, nothing partial, nothing of the broken one" test "$listing" = "$wanted"
  e2e_check "nothing was written outside the Downloads folder" \
    test -z "$(find "$E2E_CASE_DIR" -path "$downloads" -prune -o \( -name x -o -name .bashrc -o -name 'broken.bin*' \) -print | head -n 1)"
  close_client
}

# Five downloads of one name in the same instant, three rounds: fifteen requests, fifteen
# files, each with the content of its own request.
case_same_name_downloads() {
  start_pages
  use_downloads_folder
  allow_downloads
  local downloads=$DOWNLOADS rounds=3 each=5
  local total=$((rounds * each))
  e2e_start_client_on "$PAGES/page?name=s&rounds=$rounds&downloads=report.csv,report.csv,report.csv,report.csv,report.csv"
  find_window
  expect_recorded "the server saw every request" "$total" 90 '"path":"/download"'
  local wanted="report.csv|" n
  for ((n = 1; n < total; n++)); do wanted+="report ($n).csv|"; done
  wanted=$(tr '|' '\n' <<<"$wanted" | sed '/^$/d' | sort | tr '\n' '|')
  e2e_wait_until --while-client-runs 60 eval '[[ $(downloads_listing "$downloads") == "$wanted" ]]' || true
  local listing
  listing=$(downloads_listing "$downloads")
  e2e_say "$E2E_CASE: Downloads holds: $listing"
  e2e_check "$total downloads of one name give $total files, nothing partial" test "$listing" = "$wanted"
  e2e_check "each file holds the answer to its own request" \
    test "$(cat "$downloads"/report*.csv 2>/dev/null | sed -n 's/^content of report.csv, download \([0-9]*\)$/\1/p' |
      sort -n | tr '\n' ' ')" = "$(seq -s ' ' 1 "$total") "
  close_client
}

e2e_main "$@" -- case_reload case_history case_zoom case_find case_server_down_then_up case_tls_failure \
  case_print_dialog case_downloads case_same_name_downloads
