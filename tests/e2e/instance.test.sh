#!/usr/bin/env bash
# One running client per web data directory, with the real binary: a second start on the
# same directory presents the first window and ends at once without touching the
# directory, also without a session bus; another directory runs side by side; a minimized
# window comes back under a window manager (openbox), with the launcher's start-up id; a
# client killed with SIGKILL (even with a launched browser still alive) never blocks the
# next start.
source "$(dirname "$0")/lib/harness.sh"
E2E_TOOLS=(openbox xprop)

CLOSE_WINDOW=$QUOLTA_BUILD_DIR/tests/fixtures/programs/close_window
[[ -x $CLOSE_WINDOW ]] || e2e_die "not built: $CLOSE_WINDOW"
NO_BUS=disabled:

# Starts one client named NAME with its data under XDG_DATA_HOME=$E2E_CASE_DIR/DATA and
# the given VAR=value pairs; its pid goes to PID_<NAME>, its stderr to $E2E_CASE_DIR/NAME.err.
start_named() {
  local name=$1 data=$2
  shift 2
  local dir=$E2E_CASE_DIR
  mkdir -p "$dir/home" "$dir/$data" "$dir/tmp" "$dir/runtime"
  chmod 700 "$dir/runtime"
  env -i PATH="${CLIENT_PATH:-/usr/bin:/bin}" LANG=C.UTF-8 HOME="$dir/home" XDG_DATA_HOME="$dir/$data" \
    XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$E2E_BUS" \
    NO_AT_BRIDGE=1 QUOLTA_START_URL=about:blank QUOLTA_UPDATE_ENDPOINT=https://127.0.0.1:9/x "$@" \
    "$E2E_CLIENT" >"$dir/$name.out" 2>"$dir/$name.err" &
  local pid=$!
  e2e_track "$pid"
  printf -v "PID_$name" '%s' "$pid"
}

# Prints the visible window of process PID once it is there.
window_of() {
  local pid=$1 deadline=$((SECONDS + 60)) id
  while ((SECONDS < deadline)); do
    id=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Quolta$' 2>/dev/null | head -n 1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

visible_windows() { xdotool search --onlyvisible --name '^Quolta$' 2>/dev/null | wc -l; }

# Lists every file under DIR with its size and modification time.
snapshot() { find "$1" -printf '%p %s %T@\n' | sort; }

close_and_wait() {
  local window=$1 pid=$2
  "$CLOSE_WINDOW" "$window" >/dev/null 2>&1 || true
  local status=0 deadline=$((SECONDS + 15))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  wait "$pid" || status=$?
  e2e_check "the client exits with status 0 once its window is closed (got $status)" test "$status" -eq 0
}

case_one_instance_per_data_directory() {
  start_named first data
  local first second
  first=$(window_of "$PID_first") || e2e_die "the first client showed no window"
  start_named other data-other
  second=$(window_of "$PID_other") || e2e_die "a client on another data directory showed no window"
  e2e_check "two data directories: two windows side by side" test "$(visible_windows)" -eq 2
  xdotool windowfocus "$second"
  e2e_wait_until 50 test "$(xdotool getwindowfocus)" = "$second" || e2e_die "cannot focus the other window"

  sleep 2  # let the first client's own start-up writes settle
  local before
  before=$(snapshot "$E2E_CASE_DIR/data")
  local status=0
  # Without a session bus, to show that none is needed.
  start_named again data DBUS_SESSION_BUS_ADDRESS="$NO_BUS"
  wait "$PID_again" || status=$?
  e2e_check "the second start exits with status 0 (got $status)" test "$status" -eq 0
  e2e_check "it writes one line saying the client is already running" \
    test "$(cat "$E2E_CASE_DIR/again.err")" = "Quolta is already running; showing its window"
  e2e_check "the first window is presented (focused)" \
    e2e_wait_until 30 test "$(xdotool getwindowfocus)" = "$first"
  e2e_check "still two windows" test "$(visible_windows)" -eq 2
  e2e_check "the second start touched nothing in the data directory" \
    test "$(snapshot "$E2E_CASE_DIR/data")" = "$before"
  # A later start whose standard error refuses every write ends the same way.
  ln -s /dev/full "$E2E_CASE_DIR/unwritable.err"
  status=0
  start_named unwritable data DBUS_SESSION_BUS_ADDRESS="$NO_BUS"
  wait "$PID_unwritable" || status=$?
  e2e_check "with an unwritable standard error it exits with status 0 too (got $status)" test "$status" -eq 0

  close_and_wait "$second" "$PID_other"
  close_and_wait "$first" "$PID_first"
  # With the first gone, a start on its directory runs again.
  start_named after data
  local after
  e2e_check "after the first has closed, a new start shows its window" eval 'after=$(window_of "$PID_after")'
  [[ -n ${after:-} ]] && close_and_wait "$after" "$PID_after"
}

case_minimized_window_comes_back() {
  openbox >"$E2E_CASE_DIR/openbox.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    e2e_die "openbox did not start: $(cat "$E2E_CASE_DIR/openbox.log")"
  start_named first data
  local window
  window=$(window_of "$PID_first") || e2e_die "the client showed no window"
  # Asked again until the window manager, which may still be taking the new window on, does it.
  local try
  for ((try = 0; try < 20; try++)); do
    xdotool windowminimize "$window"
    e2e_wait_until 5 test "$(visible_windows)" -eq 0 && break
  done
  test "$(visible_windows)" -eq 0 || e2e_die "the window could not be minimized"
  local status=0
  # As a desktop launcher starts it: with a start-up notification id.
  start_named again data DESKTOP_STARTUP_ID="quolta-launch-1_TIME0"
  wait "$PID_again" || status=$?
  e2e_check "the second start exits with status 0 (got $status)" test "$status" -eq 0
  e2e_check "the minimized window is shown again" e2e_wait_until 50 test "$(visible_windows)" -eq 1
  e2e_check "it is the active window" e2e_wait_until 50 test "$(xdotool getactivewindow)" = "$window"
  close_and_wait "$window" "$PID_first"
}

case_killed_instance_does_not_block() {
  # A launcher that lives on like a browser would: if it held the client's instance name,
  # the next start would be blocked.
  CLIENT_PATH=$E2E_CASE_DIR/bin:/usr/bin:/bin
  mkdir -p "$E2E_CASE_DIR/bin"
  printf '%s\n' '#!/bin/sh' "echo \"\$*\" >> '$E2E_CASE_DIR/opened'" 'exec sleep 600' >"$E2E_CASE_DIR/bin/xdg-open"
  chmod +x "$E2E_CASE_DIR/bin/xdg-open"
  start_named first data QUOLTA_START_URL=http://outside.example/
  window_of "$PID_first" >/dev/null || e2e_die "the first client showed no window"
  e2e_check "a long-lived launcher was started" e2e_wait_until 100 test -s "$E2E_CASE_DIR/opened"
  kill -KILL "$PID_first"
  wait "$PID_first" 2>/dev/null || true
  start_named next data
  local window
  e2e_check "after kill -9 of the first, a new start shows its window" eval 'window=$(window_of "$PID_next")'
  e2e_check "it did not find a running client" eval "! grep -q 'already running' '$E2E_CASE_DIR/next.err'"
  [[ -n ${window:-} ]] && close_and_wait "$window" "$PID_next"
  # The sleeping launcher ends with the case's process namespace.
}

e2e_main "$@" -- case_one_instance_per_data_directory case_minimized_window_comes_back \
  case_killed_instance_does_not_block
