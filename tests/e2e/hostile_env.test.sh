#!/usr/bin/env bash
# Starts in unusual but real environments, with the real binary: wherever a browser starts,
# the client shows its page within seconds (with the sandbox where it can run, otherwise
# with its one line), or says in a message window why it cannot keep its data and ends with
# status 1; without any display it says so in one line and ends with status 1. It never
# aborts, never hangs, and nothing of the engine's is left running after it ends.
#
# Each case has its own namespace, display and session bus (tests/e2e/lib/harness.sh).
source "$(dirname "$0")/lib/harness.sh"
E2E_TOOLS=(bwrap xdg-dbus-proxy setpriv pgrep)

NO_SANDBOX_LINE='quolta: web content runs without a sandbox: '
NO_DATA_LINE='quolta: Quolta cannot keep its data in '
# An ordinary user's ids for the cases that do not run as root.
USER_ID=65534
# The feed is the fake service's, which has no such file: the check at about 5 s ends with
# a line on standard error.
FEED=https://cdn.quolta.app/no-feed/x.json

start() { e2e_start_client QUOLTA_UPDATE_ENDPOINT="$FEED" "$@"; }

# Runs the client as the ordinary user: the case's own folders become the user's.
as_ordinary_user() { E2E_CLIENT=$(e2e_ordinary_user_client "$USER_ID"); }

main_window() { e2e_x11 xdotool search --all --onlyvisible --pid "$E2E_CLIENT_PID" --name '^Quolta$' | head -n 1; }
window_shown() { [[ -n $(main_window) ]]; }
start_page_requested() { [[ -n $(e2e_recorded '"method":"GET","path":"/app"') ]]; }

expect_page_shown() {
  e2e_check "the start page is requested" e2e_wait_until --while-client-runs 60 start_page_requested
  e2e_check "the window shows" e2e_wait_until --while-client-runs 60 window_shown
}

# The engine's processes and the sandbox's helpers of this case (its own process namespace).
engine_processes() { pgrep -f 'bwrap|xdg-dbus-proxy|WebKitWebProcess|WebKitNetworkProcess|sleep 600' || true; }
nothing_left() { [[ -z $(engine_processes) ]]; }
expect_nothing_left() {
  e2e_check "nothing of the engine's is left running" e2e_wait_until 10 nothing_left
}

expect_sandboxed() { e2e_expect_no_line "$NO_SANDBOX_LINE"; }
expect_unsandboxed_because() {
  e2e_expect_line "${NO_SANDBOX_LINE}$1" 30
  e2e_check "the line is written once" test "$(grep -cF "$NO_SANDBOX_LINE" "$E2E_STDERR")" -eq 1
}

expect_no_engine_abort() {
  e2e_expect_no_line "** ERROR **"
  e2e_expect_no_line "Failed to fully launch dbus-proxy"
}

# The page is shown, the window closes as usual and nothing is left.
expect_normal_run() {
  expect_page_shown
  expect_no_engine_abort
  e2e_close_client
  expect_nothing_left
}

# Waits for the client to end and expects STATUS.
expect_exit_status() {
  local expected=$1 status=0
  if ! e2e_wait_until 30 e2e_client_ended; then
    e2e_check "the client ends" false
    return
  fi
  wait "$E2E_CLIENT_PID" || status=$?
  e2e_check "the client ends with status $expected (got $status)" test "$status" -eq "$expected"
}

# The message window saying where the data cannot be kept; closing it ends the client.
expect_data_dialog() {
  local reason=$1 dialog
  e2e_expect_line "$NO_DATA_LINE" 30
  e2e_check "the line gives the reason: $reason" grep -qF -- "$reason" "$E2E_STDERR"
  if e2e_wait_until --while-client-runs 30 eval 'dialog=$(main_window); [[ -n $dialog ]]'; then
    e2e_say "$E2E_CASE: ok: the message window shows"
    e2e_check "no page was requested" eval '! start_page_requested'
    "$E2E_CLOSE_WINDOW" "$dialog" 2>/dev/null || true
  else
    e2e_check "the message window shows" false
  fi
  expect_exit_status 1
  expect_nothing_left
}

# A stand-in for the engine's D-Bus proxy, mounted over the real one in this case only.
replace_proxy() {
  local stand_in=$E2E_CASE_DIR/proxy-stand-in
  printf '%s\n' '#!/bin/sh' "$1" >"$stand_in"
  chmod 755 "$stand_in"
  mount --bind "$stand_in" /usr/bin/xdg-dbus-proxy || e2e_die "cannot bind-mount over the proxy"
}

# ---------------------------------------------------------------------------------------

case_stale_session_bus() {
  e2e_start_service
  start DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus
  expect_sandboxed
  expect_normal_run
}

case_stale_accessibility_bus() {
  e2e_start_service
  start AT_SPI_BUS_ADDRESS=unix:path=/nonexistent-atspi/bus
  expect_sandboxed
  expect_normal_run
}

case_cache_a_file() {
  e2e_start_service
  : >"$E2E_CASE_DIR/cache-file"
  start XDG_CACHE_HOME="$E2E_CASE_DIR/cache-file"
  expect_unsandboxed_because "a trial run of /usr/bin/bwrap failed"
  expect_normal_run
}

# What a run under sudo leaves: the cache folder owned by root, closed to the user.
case_cache_left_by_sudo() {
  e2e_start_service
  as_ordinary_user
  chown root:root "$E2E_CASE_DIR/cache"
  chmod 700 "$E2E_CASE_DIR/cache"
  start
  expect_unsandboxed_because "a trial run of /usr/bin/bwrap failed"
  expect_normal_run
}

case_data_left_by_sudo() {
  e2e_start_service
  as_ordinary_user
  mkdir -p "$E2E_CASE_DIR/data/com.quolta.desktop"
  chmod 700 "$E2E_CASE_DIR/data/com.quolta.desktop"
  start
  expect_data_dialog "Permission denied (os error 13)"
}

case_data_cannot_be_made() {
  e2e_start_service
  # The data folder's parent a plain file, then a dangling link, then on a read-only mount.
  : >"$E2E_CASE_DIR/share-file"
  start XDG_DATA_HOME="$E2E_CASE_DIR/share-file"
  expect_data_dialog "(os error 20)"

  : >"$E2E_RECORD"
  ln -s "$E2E_CASE_DIR/gone" "$E2E_CASE_DIR/dangling"
  start XDG_DATA_HOME="$E2E_CASE_DIR/dangling"
  expect_data_dialog "(os error 17)"

  : >"$E2E_RECORD"
  mkdir -p "$E2E_CASE_DIR/read-only-home"
  mount --bind -o ro "$E2E_CASE_DIR/read-only-home" "$E2E_CASE_DIR/read-only-home" ||
    e2e_die "cannot make a read-only mount"
  start HOME="$E2E_CASE_DIR/read-only-home" XDG_DATA_HOME="$E2E_CASE_DIR/read-only-home/.local/share"
  expect_data_dialog "Read-only file system (os error 30)"
}

# The X server's socket file gone (tmp cleaners, another server's exit): the client still
# connects through the abstract socket, which a web process in its own network cannot.
case_x_abstract_socket_only() {
  e2e_start_service
  local number=${DISPLAY#:}
  rm -f "/tmp/.X11-unix/X$number"
  start
  expect_unsandboxed_because "the X display $DISPLAY has no socket file (/tmp/.X11-unix/X$number)"
  expect_normal_run
}

case_proxy_fails() {
  e2e_start_service
  replace_proxy 'echo "xdg-dbus-proxy: cannot start" >&2; exit 1'
  start
  expect_unsandboxed_because "a trial run of /usr/bin/bwrap failed (exit status 1): xdg-dbus-proxy: cannot start"
  expect_normal_run

  umount /usr/bin/xdg-dbus-proxy
  : >"$E2E_RECORD"
  replace_proxy 'kill -SEGV $$'
  start
  expect_unsandboxed_because "a trial run of /usr/bin/bwrap failed"
  expect_normal_run
}

case_proxy_never_ready() {
  e2e_start_service
  replace_proxy 'exec sleep 600'
  start
  expect_unsandboxed_because "a trial run of /usr/bin/bwrap did not end within 3000 ms"
  expect_normal_run
}

# Standard streams closed before the start: the display's connection must not take
# descriptor 2, or the update check's line at about 5 s would go into the X stream and
# closing the window would hang.
case_closed_standard_streams() {
  e2e_start_service
  local wrapper=$E2E_CASE_DIR/closed-streams
  printf '%s\n' '#!/bin/bash' "exec 0<&- 1>&- 2>&- '$E2E_CLIENT' \"\$@\"" >"$wrapper"
  chmod +x "$wrapper"
  E2E_CLIENT=$wrapper
  start
  expect_page_shown
  # The updater writes its line on standard error, then in its log file.
  e2e_check "the update check has written its line" e2e_wait_until --while-client-runs 60 \
    test -s "$E2E_CASE_DIR/tmp/quolta-updater.log"
  e2e_close_client
  expect_nothing_left
}

case_no_display() {
  E2E_DISPLAY_ENV=()
  start
  expect_exit_status 1
  e2e_check "it says so in one line" grep -qx 'quolta: cannot open the display (DISPLAY not set, WAYLAND_DISPLAY not set)' "$E2E_STDERR"
  expect_nothing_left
}

e2e_main "$@" -- case_stale_session_bus case_stale_accessibility_bus case_cache_a_file case_cache_left_by_sudo \
  case_data_left_by_sudo case_data_cannot_be_made case_x_abstract_socket_only case_proxy_fails \
  case_proxy_never_ready case_closed_standard_streams case_no_display
