#!/usr/bin/env bash
# The demo of `scripts/run-client --demo`, started as that script starts it (demo_run of
# scripts/lib/demo.sh, with the test client in place of the release build): its pages are
# served on the loopback address only, the client loads the first one, its first two links do
# what the page says they do, and closing the window or Ctrl+C ends the client and the page
# server alike.
source "$(dirname "$0")/lib/harness.sh"
: "${QUOLTA_SOURCE_DIR:?}"

DEMO_LIB=$QUOLTA_SOURCE_DIR/scripts/lib/demo.sh
DEMO_DIR=$QUOLTA_SOURCE_DIR/demo
REAL_CLIENT=$E2E_CLIENT
E2E_TOOLS+=(python3 setsid ss pgrep import identify)

# ---------------------------------------------------------------------------------------

# Starts the demo as scripts/run-client does, through a small launcher in a session of its
# own (as a terminal's foreground job is its own process group), so that a Ctrl+C can be
# sent to it alone. The harness starts it in the background, where SIGINT is ignored; the
# launcher gives it back its default action, as a terminal's foreground job has it.
# Sets DEMO_LOG, the page server's request log.
start_demo() {
  DEMO_LOG=$E2E_CASE_DIR/server.log
  local launcher=$E2E_CASE_DIR/run-demo
  cat >"$launcher" <<LAUNCHER
#!/usr/bin/env bash
exec setsid env --default-signal=INT bash -c 'source "\$1"; demo_run "\$2" "\$3"' run-demo "$DEMO_LIB" "$DEMO_LOG" "$REAL_CLIENT"
LAUNCHER
  chmod +x "$launcher"
  E2E_CLIENT=$launcher e2e_start_client QUOLTA_UPDATE_ENDPOINT=https://127.0.0.1:9/feed.json "$@"
}

opened_exactly() { [[ -f $OPENED && $(cat "$OPENED") == "$1" ]]; }

# True once the window shows a drawn page: more colours than an empty page's few.
page_drawn() {
  local colours
  colours=$(import -window "$window" png:- 2>/dev/null | identify -format '%k' - 2>/dev/null) || return 1
  ((colours > 50))
}

# The PIDs of the demo's client and page server (the case has a process namespace of its own).
client_pids() { pgrep -f "^$REAL_CLIENT" || true; }
server_pids() { pgrep -f 'http.server --bind 127.0.0.1' || true; }

client_window() {
  window=$(xdotool search --all --onlyvisible --name '^Quolta$' 2>/dev/null | head -n 1)
  [[ -n $window ]]
}

# Waits for the window and for the engine to have asked for the first page's stylesheet.
expect_first_page_loaded() {
  window=""
  e2e_wait_until 900 client_window || e2e_die "the demo showed no client window: $(cat "$E2E_STDERR")"
  e2e_wait_until 900 demo_requested "$DEMO_LOG" /style.css ||
    e2e_die "the client did not load the demo's first page; the server logged: $(cat "$DEMO_LOG")"
  e2e_check "the client asked for the first page at the demo's address" grep -qF '"GET / HTTP/' "$DEMO_LOG"
  e2e_check "the page server listens on the loopback address only" listens_on_loopback_only
}

# The demo's address as demo_run announced it, e.g. http://127.0.0.1:40123/.
demo_url() { sed -n 's|^demo: the pages of demo/ at \(http://[^;]*\);.*|\1|p' "$E2E_CASE_DIR/stdout"; }

listens_on_loopback_only() {
  local port listeners
  port=$(demo_url | sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/$|\1|p')
  [[ -n $port ]] || return 1
  listeners=$(ss -Hltn "sport = :$port" | awk '{print $4}')
  e2e_say "$E2E_CASE: listening on port $port: $(tr '\n' ' ' <<<"$listeners")"
  [[ $listeners == "127.0.0.1:$port" ]]
}

# Every page and file the demo's pages name by a relative address is there.
relative_links_resolve() {
  local url base missing=0
  base=$(demo_url)
  [[ -n $base ]] || return 1
  for url in $(grep -ohE '(href|src)="[^":#]+"' "$DEMO_DIR"/*.html | sed 's/^[a-z]*="\(.*\)"$/\1/' | sort -u); do
    if ! python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=10)' "$base$url" 2>/dev/null; then
      e2e_say "$E2E_CASE: not served: $base$url"
      missing=1
    fi
  done
  ((missing == 0))
}

expect_demo_ended() {
  local how=$1
  e2e_wait_until 300 eval '[[ -z $(server_pids) ]]' || true
  e2e_check "the page server has ended $how" test -z "$(server_pids)"
  e2e_wait_until 300 eval '[[ -z $(client_pids) ]]' || true
  e2e_check "the client has ended $how" test -z "$(client_pids)"
  e2e_wait_until 300 eval '! e2e_client_running' || true
  e2e_check "the demo's shell has ended $how" eval '! e2e_client_running'
}

# ---------------------------------------------------------------------------------------

case_pages_served_and_window_closed() {
  start_demo
  expect_first_page_loaded
  e2e_check "the demo's pages name only files that are served" relative_links_resolve
  e2e_check "the page server runs beside the client" test -n "$(server_pids)"
  e2e_check "the client runs" test -n "$(client_pids)"
  e2e_close_client
  expect_demo_ended "after the window closed"
}

# What the first page's notes promise for its first two links: the other site goes to the
# default browser and the window stays; the link that stays in the window opens the second
# page. A keyboard user's way to them: Tab, Tab to the second link, Enter; then Shift+Tab
# back to the first, Enter.
case_links_do_what_the_notes_say() {
  e2e_make_fake_launcher
  start_demo PATH="$FAKE_BIN:/usr/bin:/bin"
  expect_first_page_loaded
  e2e_wait_until 300 page_drawn || e2e_die "the first page was not drawn"
  # A click on the page's empty margin gives it the keyboard focus.
  xdotool mousemove --window "$window" 5 790 click 1
  xdotool key --delay 100 Tab Tab Return
  e2e_check "the link to another site went to the default browser" \
    e2e_wait_until 300 opened_exactly https://www.debian.org/
  e2e_check "the window did not follow it" eval '! demo_requested "$DEMO_LOG" /second.html'
  xdotool key --delay 100 shift+Tab Return
  e2e_check "the link that stays in the window loaded the second page" \
    e2e_wait_until 300 demo_requested "$DEMO_LOG" /second.html
  e2e_check "nothing else was handed to the browser" opened_exactly https://www.debian.org/
  e2e_close_client
}

case_ctrl_c_ends_both() {
  start_demo
  expect_first_page_loaded
  e2e_check "the client runs" test -n "$(client_pids)"
  # What a terminal does on Ctrl+C: SIGINT to every process of the foreground job.
  kill -INT -- "-$E2E_CLIENT_PID"
  expect_demo_ended "after Ctrl+C"
}

source "$DEMO_LIB"
e2e_main "$@" -- case_pages_served_and_window_closed case_links_do_what_the_notes_say case_ctrl_c_ends_both
