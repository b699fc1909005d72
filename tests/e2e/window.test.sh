#!/usr/bin/env bash
# The real client's main window on a loopback page (QUOLTA_START_URL): its title, size and
# minimum size as the X server sees them, cookies kept across a restart in the web data
# directory (and where that directory is when XDG_DATA_HOME is relative), and a clean exit
# when the window is closed while the update task still sleeps.
#
# Each case has its own namespace, display and session bus (tests/e2e/lib/harness.sh); the
# page comes from tests/fixtures/programs/page_server on 127.0.0.1. The update feed is an
# unreachable loopback address, so nothing outside is contacted should a check run.
source "$(dirname "$0")/lib/harness.sh"

PROGRAMS=$QUOLTA_BUILD_DIR/tests/fixtures/programs
PAGE_SERVER=$PROGRAMS/page_server
CLOSE_WINDOW=$PROGRAMS/close_window
DATA_DIR_NAME=com.quolta.desktop

for tool in xprop "$PAGE_SERVER" "$CLOSE_WINDOW"; do
  command -v "$tool" >/dev/null || e2e_die "missing: $tool (scripts/install-deps installs tools; test programs come with the build)"
done

# ---------------------------------------------------------------------------------------

# Requests the page server logged for PATH.
requests_for() { grep -F "\"path\":\"$1\"" "$E2E_PAGES_OUT" || true; }

# Waits until the page server has logged COUNT requests for PATH.
has_requests() { (($(requests_for "$1" | wc -l) >= $2)); }
wait_for_requests() {
  local path=$1 count=${2:-1}
  e2e_wait_until --while-client-runs "${3:-90}" has_requests "$path" "$count" && return 0
  e2e_say "$E2E_CASE: the page server has not seen $count request(s) for $path:"
  sed 's/^/    /' "$E2E_PAGES_OUT" >&2
  return 1
}

# Prints the id of the client's visible window titled "Quolta" once it is there.
find_client_window() {
  CLIENT_WINDOW=$(e2e_x11 xdotool search --all --onlyvisible --pid "$E2E_CLIENT_PID" --name '^Quolta$' | head -n 1) || true
  [[ -n $CLIENT_WINDOW ]]
}
client_window() {
  if e2e_wait_until --while-client-runs 90 find_client_window; then
    echo "$CLIENT_WINDOW"
    return 0
  fi
  e2e_say "$E2E_CASE: no visible window titled Quolta"
  return 1
}

# Closes WINDOW as a window manager does for the user (WM_DELETE_WINDOW) and checks that
# the client then exits with status 0.
close_and_expect_exit_zero() {
  local window=$1
  e2e_x11 "$CLOSE_WINDOW" "$window" >/dev/null || e2e_die "could not ask window $window to close"
  e2e_expect_client_exit_zero "once its window is closed" 30
}

# Runs the client on PAGE until the page has loaded COUNT times in this case, then closes it.
run_until_loaded() {
  local page=$1 count=$2
  shift 2
  e2e_start_client_on "$page" "$@"
  local window
  window=$(client_window) || e2e_die "the client showed no window"
  wait_for_requests /loaded "$count" || e2e_die "the start page did not load"
  close_and_expect_exit_zero "$window"
}

cookie_file_has() { grep -qP "\t$2\t$3(\t|\$)" "$1" 2>/dev/null; }
file_lacks_cookie() { [[ -f $1 ]] && ! grep -qP "\t$2\t" "$1"; }

# ---------------------------------------------------------------------------------------

# Title, size and size hints, then a close while the update task still waits for its
# first check (5 s after start): these checks take milliseconds, so they fit before it.
case_window_and_close() {
  e2e_start_pages "$PAGE_SERVER"
  e2e_start_client_on "$PAGES/quiet"
  local window
  window=$(client_window) || e2e_die "the client showed no window"

  e2e_check "the window is titled Quolta" test "$(e2e_x11 xdotool getwindowname "$window")" = Quolta
  local geometry
  geometry=$(e2e_x11 xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')
  e2e_check "the window is 1200x800 (got $geometry)" test "$geometry" = 1200x800
  local hints
  hints=$(e2e_x11 xprop -id "$window" WM_NORMAL_HINTS)
  e2e_say "$E2E_CASE: $(tr '\n\t' '  ' <<<"$hints")"
  e2e_check "the window cannot be made smaller than 800x500" grep -q 'program specified minimum size: 800 by 500' <<<"$hints"
  e2e_check "the window has no maximum size" eval '! grep -q "maximum size" <<<"$hints"'

  close_and_expect_exit_zero "$window"
  # No updater line means its task was still waiting when the process ended; otherwise
  # this run did not test what it claims to.
  e2e_check "the update task had not yet checked when the window closed" \
    eval '! grep -q "^quolta-updater: " "$E2E_STDERR"'
}

# Cookies set by the page across a restart, then a start with a relative XDG_DATA_HOME.
case_cookies_and_data_directory() {
  e2e_start_pages "$PAGE_SERVER"
  local file=$E2E_CASE_DIR/data/$DATA_DIR_NAME/cookies
  run_until_loaded "$PAGES/" 1
  e2e_check "the page from QUOLTA_START_URL was loaded" test -n "$(requests_for /)"
  e2e_check "the persistent cookie is in the cookie file" cookie_file_has "$file" keep kept
  e2e_check "the session cookie is not in the cookie file" file_lacks_cookie "$file" session

  run_until_loaded "$PAGES/" 2
  local second
  second=$(requests_for / | sed -n 2p)
  e2e_say "$E2E_CASE: second start's page request: $second"
  e2e_check "after a restart the page gets the persistent cookie" grep -qF 'keep=kept' <<<"$second"
  e2e_check "after a restart the session cookie is gone" eval '! grep -qF "session=temp" <<<"$second"'

  mkdir -p "$E2E_CASE_DIR/cwd"
  cd "$E2E_CASE_DIR/cwd"
  run_until_loaded "$PAGES/" 3 XDG_DATA_HOME=relative/data
  local under_home=$E2E_CASE_DIR/home/.local/share/$DATA_DIR_NAME
  e2e_check "with a relative XDG_DATA_HOME the data directory is under \$HOME/.local/share" \
    cookie_file_has "$under_home/cookies" keep kept
  e2e_check "nothing was made under the relative path" test ! -e "$E2E_CASE_DIR/cwd/relative"
}

e2e_main "$@" -- case_window_and_close case_cookies_and_data_directory
