#!/usr/bin/env bash
# WebDriver automation of the real client: WebKit's own WebDriver server (WebKitWebDriver)
# starts the client, and a W3C client (python3-selenium) drives the main web view on a page of
# the fake service under the service's own name: typing, clicking, a script, the title, the
# marker cookie, a screenshot, the navigation policy, navigation, and the end of the session.
# Without QUOLTA_AUTOMATION no session attaches. A run without a session bus (as under
# xvfb-run in CI) leaves no process behind, with or without WebDriver.
source "$(dirname "$0")/lib/harness.sh"

PYTHON=/usr/bin/python3 # Debian's, where python3-selenium is installed
WEBDRIVER_CLIENT=$E2E_LIB_DIR/webdriver_client.py
ORIGIN=https://app.quolta.app
UNREACHABLE_FEED=https://127.0.0.1:9/x
DRIVER_PORT=4444 # the case's own network namespace: nothing else listens there
E2E_TOOLS+=(WebKitWebDriver xdotool)

"$PYTHON" -c 'import selenium' 2>/dev/null ||
  e2e_die "python3-selenium is missing for $PYTHON (scripts/install-deps installs it)"

# ---------------------------------------------------------------------------------------

# The environment a user's run would have: fresh home and XDG directories, the display, and
# the given VAR=value pairs; no session bus unless one is given.
client_environment() {
  local dir=$E2E_CASE_DIR
  mkdir -p "$dir/home" "$dir/data" "$dir/cache" "$dir/config" "$dir/tmp" "$dir/runtime"
  chmod 700 "$dir/runtime"
  printf '%s\n' PATH="${FAKE_BIN:-/nonexistent}:/usr/bin:/bin" LANG=C.UTF-8 \
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" \
    DISPLAY="$DISPLAY" QUOLTA_UPDATE_ENDPOINT="$UNREACHABLE_FEED" "$@"
}

# Starts WebKitWebDriver on loopback with the client's environment plus VAR=value pairs;
# the client it starts writes its standard error into the driver's log ($E2E_STDERR).
start_driver() {
  local environment
  mapfile -t environment < <(client_environment "$@")
  E2E_STDERR=$E2E_CASE_DIR/driver.log
  env -i "${environment[@]}" WebKitWebDriver --port="$DRIVER_PORT" >"$E2E_STDERR" 2>&1 &
  DRIVER_PID=$!
  e2e_track "$DRIVER_PID"
  e2e_wait_until 100 bash -c "exec 3<>/dev/tcp/127.0.0.1/$DRIVER_PORT" 2>/dev/null ||
    e2e_die "WebKitWebDriver did not start: $(cat "$E2E_STDERR")"
}

# Starts the client directly (no WebDriver) with the client's environment plus VAR=value pairs.
start_client_alone() {
  local environment
  mapfile -t environment < <(client_environment "$@")
  E2E_STDERR=$E2E_CASE_DIR/stderr
  env -i "${environment[@]}" "$E2E_CLIENT" >"$E2E_CASE_DIR/stdout" 2>"$E2E_STDERR" &
  E2E_CLIENT_PID=$!
  e2e_track "$E2E_CLIENT_PID"
  E2E_CLIENT_STARTED=$SECONDS
}

# Runs the W3C client's SCENARIO against the driver for BINARY (the client unless given);
# its lines go to $SESSION_LOG.
run_webdriver_client() {
  SESSION_LOG=$E2E_CASE_DIR/session.log
  local status=0
  timeout 120 "$PYTHON" "$WEBDRIVER_CLIENT" "http://127.0.0.1:$DRIVER_PORT" "${2:-$E2E_CLIENT}" "$ORIGIN" "$1" \
    >"$SESSION_LOG" 2>"$E2E_CASE_DIR/session.err" || status=$?
  e2e_say "$E2E_CASE: the W3C client said:"
  sed 's/^/    /' "$SESSION_LOG" >&2
  if ((status != 0)); then sed 's/^/    /' "$E2E_CASE_DIR/session.err" >&2; fi
  e2e_check "the W3C client ran its steps (exit $status)" test "$status" -eq 0
}

session_said() { grep -qxF -- "$1" "$SESSION_LOG"; }
expect_said() { e2e_check "session: $1" session_said "$1"; }

# A program for the driver to start in the client's place: runs the client in a process of
# its own that records the client's exit status in $CLIENT_STATUS (so the status is kept
# even should the driver end the program it started), with the given variables unset.
make_recording_wrapper() {
  WRAPPER=$E2E_CASE_DIR/client-wrapper
  CLIENT_STATUS=$E2E_CASE_DIR/client-status
  local unset=() name
  for name in "$@"; do unset+=(-u "$name"); done
  {
    echo '#!/bin/bash'
    echo "( env ${unset[*]} '$E2E_CLIENT' \"\$@\"; echo \$? >'$CLIENT_STATUS' ) &"
    echo 'wait'
  } >"$WRAPPER"
  chmod +x "$WRAPPER"
}

client_status_is() { [[ -s $CLIENT_STATUS && $(cat "$CLIENT_STATUS") == "$1" ]]; }

# Every process in this case's process namespace that the harness did not start itself.
leftovers() {
  local known=" 1 ${E2E_PIDS[*]} " pid args
  ps -e -o pid=,args= | while read -r pid args; do
    [[ $known == *" $pid "* || $args == *__e2e_case* || $args == "ps -e -o pid=,args=" ]] && continue
    echo "$pid $args"
  done
}

# The client and the engine's processes it started.
client_processes() {
  local all
  all=$(leftovers)
  grep -E "$E2E_CLIENT|WebKit(Web|Network)Process" <<<"$all" || true
}

# A session bus, the accessibility bus or their helpers, started by anyone but the harness.
# The engine's D-Bus proxy for its sandboxed web processes is none: it starts no bus, only
# filters the address it is given ("disabled:" here), and ends with the client.
bus_processes() {
  local all
  all=$(leftovers)
  grep -E 'dbus|at-spi' <<<"$all" | grep -v 'xdg-dbus-proxy' || true
}
no_bus_started() { [[ -z $(bus_processes) ]]; }

page_requested() { [[ -n $(e2e_recorded "\"path\":\"$1\"") ]]; }

# Waits up to 15 s for LISTER to print nothing; fails the check WHAT with what is left.
expect_none_left() {
  local what=$1 lister=$2 deadline=$((SECONDS + 15)) left
  while left=$($lister) && [[ -n $left ]] && ((SECONDS < deadline)); do sleep 0.2; done
  if [[ -z $left ]]; then
    e2e_say "$E2E_CASE: ok: $what"
  else
    e2e_say "$E2E_CASE: FAIL: $what; left:"
    sed 's/^/    /' <<<"$left" >&2
    E2E_FAILURES=$((E2E_FAILURES + 1))
  fi
}

stop_driver() {
  kill -TERM "$DRIVER_PID" 2>/dev/null || true
  e2e_wait_until 50 bash -c "! kill -0 $DRIVER_PID 2>/dev/null"
}

# Closes the client's window as the window manager's close button would.
close_client_window() {
  local window
  window=$(xdotool search --onlyvisible --name '^Quolta$' 2>/dev/null | head -n 1) && [[ -n $window ]] &&
    "$E2E_CLOSE_WINDOW" "$window" 2>/dev/null
}

# ---------------------------------------------------------------------------------------

case_session() {
  e2e_start_service
  e2e_make_fake_launcher
  make_recording_wrapper
  start_driver DBUS_SESSION_BUS_ADDRESS="$E2E_BUS" QUOLTA_AUTOMATION=true QUOLTA_START_URL="$ORIGIN/form"
  run_webdriver_client drive "$WRAPPER"
  expect_said "session: created"
  expect_said "browser: Quolta 1.1.5"
  expect_said "start address: $ORIGIN/form"
  expect_said "greeting: Hello, Ada"
  expect_said "script: Quolta form 42"
  expect_said "title: Quolta form"
  expect_said "cookie: quolta_client=linux-app"
  # The main window's configured size, all of it web view.
  e2e_check "a PNG screenshot of the whole web view" \
    grep -qE '^screenshot: png=True size=1200x800 bytes=[1-9][0-9]{3,}$' "$SESSION_LOG"
  expect_said "after outside link: $ORIGIN/form"
  expect_said "outside navigation: timed out on $ORIGIN/form"
  e2e_check "both outside addresses went to the opener, whole" \
    test "$(cat "$E2E_CASE_DIR/opened" 2>/dev/null)" = $'https://outside.example/page?from=form\nhttps://outside.example/typed'
  expect_said "windows: 1"
  expect_said "navigated: $ORIGIN/app Quolta app"
  expect_said "session: deleted"
  e2e_check "the client exits by itself with status 0 once the session is deleted" \
    e2e_wait_until 100 client_status_is 0
  expect_none_left "no process of the client's is left" client_processes
  # Under a session, the driver's inspector address is also handed to the sandboxed web
  # process, whose network namespace cannot reach it; the session goes through the client
  # and the engine's own channel to the web process, so that one warning is expected.
  e2e_check "the client wrote no warnings" \
    bash -c "! grep -E 'CRITICAL|WARNING' '$E2E_STDERR' | grep -v 'RemoteInspector failed to connect to inspector server'"
  stop_driver
}

case_switch_off() {
  e2e_start_service
  start_driver DBUS_SESSION_BUS_ADDRESS="$E2E_BUS" QUOLTA_START_URL="$ORIGIN/form"
  run_webdriver_client refused
  e2e_check "no session attaches" grep -q '^no session: ' "$SESSION_LOG"
  e2e_check "the client runs its page as usual" e2e_wait_until 100 page_requested /form
  e2e_check "its window is there and closes as usual" close_client_window
  expect_none_left "the client ends when its window is closed" client_processes
  stop_driver
}

# As under xvfb-run in CI: no session bus and no accessibility settings for the client. The
# driver gets the address that says "no bus" (it would autolaunch one of its own otherwise,
# see the README); the client is started without any.
case_headless_session() {
  e2e_start_service
  make_recording_wrapper DBUS_SESSION_BUS_ADDRESS
  start_driver DBUS_SESSION_BUS_ADDRESS=disabled: QUOLTA_AUTOMATION=true QUOLTA_START_URL="$ORIGIN/form"
  run_webdriver_client minimal "$WRAPPER"
  expect_said "title: Quolta form"
  expect_said "session: deleted"
  e2e_check "the client exits with status 0" e2e_wait_until 100 client_status_is 0
  e2e_check "no bus was started" no_bus_started
  stop_driver
  expect_none_left "no process is left after a session without a session bus" leftovers
}

case_headless_plain() {
  e2e_start_service
  start_client_alone QUOLTA_START_URL="$ORIGIN/form"
  e2e_check "the page loaded" e2e_wait_until 600 page_requested /form
  sleep 3 # the web process has settled, as has anything that would ask for a bus
  e2e_check "no bus was started while the client runs" no_bus_started
  e2e_close_client
  expect_none_left "no process is left after a run without a session bus" leftovers
}

e2e_main "$@" -- case_session case_switch_off case_headless_session case_headless_plain
