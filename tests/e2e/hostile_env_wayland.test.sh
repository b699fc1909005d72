#!/usr/bin/env bash
# Starts in unusual environments under a Wayland compositor (sway, headless, no X server),
# as an ordinary user: stale bus addresses leave the sandbox on and the page shows; a cache
# folder left to root by sudo gives the one line and the page without the sandbox; closing
# the window ends the client with 0 and leaves nothing of the engine's behind.
#
# Each case has its own namespace, sway and session bus (tests/e2e/lib/harness.sh and
# wayland.sh); pages come from tests/fixtures/programs/page_server on 127.0.0.1.
source "$(dirname "$0")/lib/harness.sh"
source "$(dirname "$0")/lib/wayland.sh"

PAGE_SERVER=$QUOLTA_BUILD_DIR/tests/fixtures/programs/page_server
[[ -x $PAGE_SERVER ]] || e2e_die "not built: $PAGE_SERVER"
NO_SANDBOX_LINE='quolta: web content runs without a sandbox: '

start() {
  e2e_start_pages "$PAGE_SERVER"
  e2e_start_client_on "$PAGES/" "$@"
}

page_requested() { grep -qF '"path":"/"' "$E2E_PAGES_OUT"; }
WINDOW=
find_window() { WINDOW=$(e2e_sway_window_of "$E2E_CLIENT_PID"); }

expect_shown_and_closed() {
  e2e_check "the page is requested" e2e_wait_until --while-client-runs 60 page_requested
  e2e_check "the window shows" e2e_wait_until --while-client-runs 60 find_window
  e2e_expect_no_line "** ERROR **"
  e2e_sway_msg "[con_id=$WINDOW] kill" >/dev/null
  e2e_expect_client_exit_zero "after sway closes its window" 30
  e2e_check "nothing of the engine's is left running" \
    e2e_wait_until 30 sh -c "! ps -u $E2E_WAYLAND_UID -o comm= | grep -Eq 'quolta|WebKit|bwrap|xdg-dbus-proxy'"
}

case_stale_bus_addresses() {
  start DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus AT_SPI_BUS_ADDRESS=unix:path=/nonexistent-atspi/bus
  expect_shown_and_closed
  e2e_expect_no_line "$NO_SANDBOX_LINE"
}

case_cache_left_by_sudo() {
  mkdir -p "$E2E_CASE_DIR/root-cache"
  chmod 700 "$E2E_CASE_DIR/root-cache"
  start XDG_CACHE_HOME="$E2E_CASE_DIR/root-cache"
  e2e_expect_line "${NO_SANDBOX_LINE}a trial run of /usr/bin/bwrap failed" 30
  expect_shown_and_closed
}

e2e_main "$@" -- case_stale_bus_addresses case_cache_left_by_sudo
