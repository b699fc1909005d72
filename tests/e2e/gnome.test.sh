#!/usr/bin/env bash
# The real client in a GNOME session: GNOME Shell 43, headless on Wayland with one 1280x800
# monitor, no X server. Mutter maximizes the first 1200x800 window by itself; the user then
# restores it and maximizes it again (Super+Down and Super+Up, mutter's keys, or a double
# click on the title bar), the client records each of these, and started again the window
# is maximized. A page's notification, clicked in the shell while another window has the focus, runs the
# page's onclick and brings the client's window forward, without the shell's own
# "... is ready" notification.
#
# Each case has its own namespace, GNOME Shell and buses (tests/e2e/lib/harness.sh and
# gnome.sh); the notification page comes over HTTPS from tests/e2e/lib/notification_pages.py,
# under the service's name.
source "$(dirname "$0")/lib/harness.sh"
source "$(dirname "$0")/lib/gnome.sh"

APP_ID=com.quolta.desktop
NOTIFICATION_PAGES=$E2E_LIB_DIR/notification_pages.py
# Mutter maximizes a new window whose frame covers more than this share of the work area.
AUTOMATIC_MAXIMIZE_SHARE=0.8

state_file() { echo "$E2E_CASE_DIR/data/$APP_ID/window-state.json"; }

# As a GNOME session starts programs: the desktop named in the environment.
start_client() { e2e_start_client_on "$1" XDG_CURRENT_DESKTOP=GNOME; }

# The client's window: {title, maximized, focused, x, y, width, height}.
WINDOW=
find_window() { WINDOW=$(e2e_gnome_window_of "$E2E_CLIENT_PID"); }
client_window() { e2e_wait_until --while-client-runs 90 find_window || e2e_die "the client showed no window"; }
window_is() { find_window && jq -e "$1" <<<"$WINDOW" >/dev/null; }
state_is() { jq -e "$1" "$(state_file)" >/dev/null 2>&1; }
state() { jq -c . "$(state_file)" 2>/dev/null || echo 'no file'; }
# Whether a window WINDOW ({width, height}) in the work area AREA is too small for mutter to
# maximize it when it shows.
below_automatic_maximize() {
  jq -e --argjson area "$2" ".width * .height < $AUTOMATIC_MAXIMIZE_SHARE * \$area.width * \$area.height" \
    <<<"$1" >/dev/null
}

# A user's gesture: "keys COMBO…", or "double-click-title" on the client's title bar.
gesture() {
  case $1 in
    keys\ *)
      # shellcheck disable=SC2086
      e2e_gnome_keys ${1#keys }
      ;;
    double-click-title)
      find_window || e2e_die "the client's window is gone"
      # The middle of the title bar, on the window's title.
      e2e_gnome_click "$(jq '.x + .width / 2 | floor' <<<"$WINDOW")" "$(jq '.y + 16' <<<"$WINDOW")" 2
      ;;
    *) e2e_die "unknown gesture: $1" ;;
  esac
}

# Closes the focused client window as the user does (Alt+F4) and expects status 0.
close_client() {
  e2e_wait_until 30 window_is .focused || e2e_die "the client's window does not have the focus to close it"
  e2e_gnome_keys Alt_L+F4
  e2e_expect_client_exit_zero "after Alt+F4 closes its window" 30
}

case_user_maximize_is_remembered() {
  local restore maximize
  # How the user restores the window, and how they maximize it again.
  while IFS='|' read -r restore maximize; do
    e2e_say "$E2E_CASE: restored with $restore, maximized with $maximize"
    rm -f "$(state_file)"
    start_client about:blank
    client_window
    # What the case is about: the first window is maximized before the user did anything.
    e2e_wait_until 30 window_is .maximized || e2e_die "mutter did not maximize the first window ($WINDOW)"
    e2e_wait_until 30 window_is .focused || e2e_die "the client's window did not take the focus ($WINDOW)"

    gesture "$restore"
    e2e_check "$restore restores the window" e2e_wait_until 30 window_is '.maximized | not'
    local restored=$WINDOW
    e2e_wait_until 30 state_is '.main.maximized == false' || true
    e2e_check "the restore is recorded ($(state))" state_is '.main.maximized == false'
    gesture "$maximize"
    e2e_check "$maximize maximizes the window" e2e_wait_until 30 window_is .maximized
    e2e_wait_until 30 state_is '.main.maximized == true' || true
    e2e_check "the user's maximize is recorded ($(state))" state_is '.main.maximized == true'
    close_client
    e2e_check "closing it maximized keeps the state ($(state))" state_is '.main.maximized == true'

    # Only then does a maximized window at the next start say that the client asked for it.
    local area
    area=$(e2e_gnome_work_area)
    e2e_check "the restored size is one mutter does not maximize by itself ($restored in $area)" \
      below_automatic_maximize "$restored" "$area"
    start_client about:blank
    client_window
    e2e_wait_until 30 window_is .maximized || true
    e2e_check "started again the window is maximized ($WINDOW)" window_is .maximized
    close_client
  done <<'EOF'
keys Super_L+Down|keys Super_L+Up
double-click-title|double-click-title
EOF
}

# The page's requests to the page server: whether PATH (or a path that starts with PREFIX)
# was asked for, and the paths asked for, but the page's polling of /go.
requested() { grep -qF "\"path\": \"$1\"" "$E2E_PAGES_OUT"; }
requested_prefix() { grep -qF "\"path\": \"$1" "$E2E_PAGES_OUT"; }
requests() { grep '^{' "$E2E_PAGES_OUT" | jq -r .path | grep -vx /go | tr '\n' ' '; }
focused_is() { [[ $(e2e_gnome_focused_pid) == "$1" ]]; }
shell_showed() { e2e_gnome_record | jq -e --arg t "$1" 'select(.event == "notification" and .title == $t)' >/dev/null; }
BANNER=
find_banner() { BANNER=$(e2e_gnome_banner_centre); }
ready_notices() { e2e_gnome_record | jq -c 'select(.event == "notification" and (.body // "" | endswith("is ready")))'; }

case_notification_click_brings_window_forward() {
  # The user allowed the service's notifications in an earlier run.
  local data=$E2E_CASE_DIR/data/$APP_ID
  mkdir -p "$data"
  echo '{"notifications": {"https://app.quolta.app": true}}' >"$data/permissions.json"
  chown -R "$E2E_RUN_AS_ID" "$E2E_CASE_DIR/data"
  local go=$E2E_CASE_DIR/go
  e2e_start_pages /usr/bin/python3 "$NOTIFICATION_PAGES" --cert "$E2E_PKI/server.pem" --key "$E2E_PKI/server.key" \
    --go "$go"
  start_client "https://${E2E_HOSTS[0]}/notify"
  client_window
  e2e_wait_until --while-client-runs 90 requested_prefix /permission/ ||
    e2e_die "the page did not load and ask to notify"

  # Another program's window takes the focus, and covers part of the client's.
  e2e_user_prefix
  "${E2E_USER_PREFIX[@]}" GDK_BACKEND=wayland NO_AT_BRIDGE=1 /usr/bin/python3 -c '
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="Other")
window.set_default_size(500, 350)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()' >"$E2E_CASE_DIR/other.log" 2>&1 &
  local other=$!
  e2e_track "$other"
  e2e_wait_until 60 focused_is "$other" || e2e_die "the other window did not take the focus: $(cat "$E2E_CASE_DIR/other.log")"

  # The page shows its notification now, in the background.
  : >"$go"
  e2e_check "the shell shows the page's notification" e2e_wait_until 60 shell_showed "Quolta reminder"
  e2e_wait_until 30 find_banner || e2e_die "no notification banner shows"
  # shellcheck disable=SC2086
  e2e_gnome_click $BANNER

  e2e_check "the click runs the page's onclick" e2e_wait_until 60 requested /clicked
  e2e_wait_until 30 focused_is "$E2E_CLIENT_PID" || true
  e2e_check "the client's window has the focus (it is with process $(e2e_gnome_focused_pid); the client is $E2E_CLIENT_PID)" \
    focused_is "$E2E_CLIENT_PID"
  e2e_check "the shell shows no '... is ready' notification (shown: $(ready_notices | tr '\n' ' '))" \
    test -z "$(ready_notices)"
  e2e_say "$E2E_CASE: the page asked for: $(requests)"
}

e2e_main "$@" -- case_user_maximize_is_remembered case_notification_click_brings_window_forward
