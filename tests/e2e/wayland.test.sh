#!/usr/bin/env bash
# The real client under a Wayland compositor, with no X server: sway, headless, renders the
# window; grim reads the screen, wtype types. The window shows its page, F5 reloads it from
# the server, Ctrl+plus writes the zoom level, a second start brings the running window
# forward with one activation and ends with status 0, a tiled window is not remembered as
# maximized while a floating window's size survives a restart, and closing the window
# (sway's kill) ends the client with 0 and leaves no process behind.
#
# Each case has its own namespace, sway and session bus (tests/e2e/lib/harness.sh and
# wayland.sh); pages come from tests/fixtures/programs/page_server on 127.0.0.1.
source "$(dirname "$0")/lib/harness.sh"
source "$(dirname "$0")/lib/wayland.sh"

PROGRAMS=$QUOLTA_BUILD_DIR/tests/fixtures/programs
PAGE_SERVER=$PROGRAMS/page_server
ACTIVATION_TOKEN=$PROGRAMS/activation_token
SHELL_PROBE=$PROGRAMS/shell_probe
APP_ID=com.quolta.desktop
for program in "$PAGE_SERVER" "$ACTIVATION_TOKEN" "$SHELL_PROBE"; do
  [[ -x $program ]] || e2e_die "not built: $program"
done

state_file() { echo "$E2E_CASE_DIR/data/$APP_ID/window-state.json"; }
zoom_file() { echo "$E2E_CASE_DIR/data/$APP_ID/zoom-level"; }

requests_for() { grep -cF "\"path\":\"$1\"" "$E2E_PAGES_OUT" || true; }
has_requests() { (($(requests_for "$1") >= $2)); }

# The client's window (sway container id), once shown; fails the case without one.
WINDOW=
find_window() { WINDOW=$(e2e_sway_window_of "$E2E_CLIENT_PID"); }
client_window() {
  e2e_wait_until --while-client-runs 90 find_window || e2e_die "the client showed no window"
}

# Presses keys until CONDITION holds: a key that a new keyboard loses is pressed again.
press_until() {
  local what=$1 keys=$2
  shift 2
  local try
  for ((try = 0; try < 10; try++)); do
    # shellcheck disable=SC2086
    e2e_keys $keys
    e2e_wait_until --while-client-runs 10 "$@" && break
  done
  e2e_check "$what" "$@"
}

# Closes the focused window as the user does in sway, and expects the client to end with 0
# and leave no process of its own (web processes included) behind.
close_with_sway_kill() {
  e2e_sway_msg "[con_id=$WINDOW] focus" >/dev/null
  e2e_sway_msg kill >/dev/null
  e2e_expect_client_exit_zero "after sway closes its window" 30
  e2e_check "no process of the client is left" \
    e2e_wait_until 30 sh -c "! ps -u $E2E_WAYLAND_UID -o comm= | grep -Eq 'quolta|WebKit'"
}

case_page_keys_zoom_and_close() {
  e2e_start_pages "$PAGE_SERVER"
  e2e_start_client_on "$PAGES/painted"
  client_window
  e2e_check "the page's load reached the server" e2e_wait_until --while-client-runs 90 has_requests /loaded 1
  # The page is a solid #1E6FD9; the only window fills the screen.
  local colour=
  page_shown() {
    colour=$(e2e_screen_colour $((E2E_SCREEN_WIDTH / 2)) $((E2E_SCREEN_HEIGHT / 2)))
    [[ $colour == 1E6FD9 ]]
  }
  e2e_wait_until --while-client-runs 60 page_shown || true
  e2e_check "the window shows the page (screen colour $colour)" test "$colour" = 1E6FD9
  e2e_check "the window has the keyboard focus" e2e_wait_until 30 is_focused "$WINDOW"

  press_until "F5 loads the page again from the server" "-k F5" has_requests /painted 2
  press_until "Ctrl+plus writes the zoom level" "-M ctrl -k plus -m ctrl" test -s "$(zoom_file)"
  e2e_check "the zoom level written is a step up ($(cat "$(zoom_file)" 2>/dev/null))" \
    grep -Eqx '1\.[1-9][0-9]*' "$(zoom_file)"
  e2e_expect_no_line "CRITICAL"
  close_with_sway_kill
}

# Another client on its own data directory, named NAME, with its stderr in NAME.err.
start_other() {
  local name=$1 data=$2
  shift 2
  local dir=$E2E_CASE_DIR
  mkdir -p "$dir/$data"
  chown "$E2E_RUN_AS_ID" "$dir/$data"
  "${E2E_RUN_AS[@]}" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$dir/home" XDG_DATA_HOME="$dir/$data" \
    XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" "${E2E_DISPLAY_ENV[@]}" DBUS_SESSION_BUS_ADDRESS="$E2E_BUS" \
    NO_AT_BRIDGE=1 QUOLTA_START_URL=about:blank QUOLTA_UPDATE_ENDPOINT="$E2E_UNREACHABLE_FEED" "$@" \
    "$E2E_CLIENT" >"$dir/$name.out" 2>"$dir/$name.err" &
  local pid=$!
  e2e_track "$pid"
  printf -v "PID_$name" '%s' "$pid"
}

# The activation requests the first client sent (its protocol log on standard error).
activations() { grep -E -- '-> xdg_activation_v1@[0-9]+\.activate\(' "$E2E_STDERR" || true; }
activation_count() { activations | wc -l; }
is_focused() { [[ $(e2e_sway_focused) == "$1" ]]; }
window_raised() { [[ $(e2e_sway_focused) == "$1" || $(e2e_sway_window_field "$1" .urgent) == true ]]; }

case_second_start_brings_the_window_forward() {
  # The first client logs its Wayland requests, so its activations can be counted.
  e2e_start_client_on about:blank WAYLAND_DEBUG=client
  client_window
  local first=$WINDOW
  # A window of another data directory takes the focus.
  start_other other data-other
  local other
  e2e_wait_until 90 eval 'other=$(e2e_sway_window_of "$PID_other")' || e2e_die "the other client showed no window"
  e2e_wait_until 30 is_focused "$other" || e2e_die "the other window did not take the focus"
  local before
  before=$(activation_count)

  local status=0
  start_other again data DBUS_SESSION_BUS_ADDRESS=disabled:
  wait "$PID_again" || status=$?
  e2e_check "a second start without a token exits with status 0 (got $status)" test "$status" -eq 0
  e2e_check "it writes its one line" test "$(cat "$E2E_CASE_DIR/again.err")" = "Quolta is already running; showing its window"
  e2e_check "the running window is focused or marked urgent" e2e_wait_until 30 window_raised "$first"
  e2e_check "one activation was sent (sent: $(($(activation_count) - before)))" \
    test "$(($(activation_count) - before))" -eq 1

  # As a launcher starts it: with a token the compositor gave the launcher. The user has
  # looked at the window in between (which ends its urgency) and gone back to the other.
  e2e_sway_msg "[con_id=$first] focus" >/dev/null
  not_urgent() { [[ $(e2e_sway_window_field "$first" .urgent) == false ]]; }
  e2e_wait_until 30 not_urgent || e2e_die "the first window stays urgent when focused"
  e2e_sway_msg "[con_id=$other] focus" >/dev/null
  e2e_wait_until 30 is_focused "$other" || e2e_die "cannot focus the other window again"
  local token
  token=$(e2e_as_user "$(e2e_user_build_path "$ACTIVATION_TOKEN")") || e2e_die "no activation token from sway"
  before=$(activation_count)
  status=0
  start_other launched data XDG_ACTIVATION_TOKEN="$token"
  wait "$PID_launched" || status=$?
  e2e_check "a second start with a launcher's token exits with status 0 (got $status)" test "$status" -eq 0
  e2e_check "the running window is focused or marked urgent again" e2e_wait_until 30 window_raised "$first"
  e2e_check "one activation was sent, with the launcher's token: $(activations | tail -n +$((before + 1)))" \
    sh -c "test \"\$(grep -E -- '-> xdg_activation_v1@[0-9]+\\.activate\\(' '$E2E_STDERR' | tail -n +$((before + 1)) | grep -cF '\"$token\"')\" -eq 1 &&
           test \"$(($(activation_count) - before))\" -eq 1"
  e2e_sway_msg "[con_id=$other] kill" >/dev/null
  e2e_wait_until 30 sh -c "! kill -0 $PID_other 2>/dev/null" || e2e_check "the other client ends" false
  WINDOW=$first
  close_with_sway_kill
}

case_tiling_is_not_maximizing_and_size_survives() {
  # Tiled, as sway lays out every new window: not remembered as maximized.
  e2e_start_client_on about:blank
  client_window
  close_with_sway_kill
  e2e_check "a tiled window is not remembered as maximized ($(jq -c . "$(state_file)" 2>/dev/null || echo 'no file'))" \
    sh -c "! jq -e '.main.maximized' '$(state_file)' >/dev/null 2>&1"

  # Floating, at a size of its own, which it keeps across a restart.
  e2e_sway_msg "for_window [app_id=\"$APP_ID\"] floating enable" >/dev/null
  e2e_start_client_on about:blank
  client_window
  e2e_sway_msg "[con_id=$WINDOW] resize set 900 600" >/dev/null
  e2e_check "the new size is saved" e2e_wait_until 60 \
    sh -c "jq -e '.main == {\"width\": 900, \"height\": 600, \"maximized\": false}' '$(state_file)' >/dev/null"
  close_with_sway_kill
  e2e_start_client_on about:blank
  client_window
  size() { e2e_sway_window_field "$WINDOW" '"\(.window_rect.width)x\(.window_rect.height)"'; }
  is_900x600() { [[ $(size) == 900x600 ]]; }
  e2e_wait_until 30 is_900x600 || true
  e2e_check "started again it is 900x600 (got $(size))" is_900x600
  close_with_sway_kill
}

# The window plug-in's commands as a page calls them: Wayland keeps window positions to
# itself, so the position queries fail with a reason instead of answering 0,0; the size
# is known, and dragging with the seat's pointer raises no GTK warning.
case_window_commands() {
  E2E_CLIENT=$(e2e_user_build_path "$SHELL_PROBE") e2e_start_client QUOLTA_UPDATE_ENDPOINT="$E2E_UNREACHABLE_FEED" \
    -- window-commands about:blank
  e2e_wait_until 90 e2e_client_ended || e2e_die "the shell probe did not end"
  local out=$E2E_CASE_DIR/stdout answer
  # The answer to COMMAND, with its keys sorted.
  answer() { jq -cS --arg c "$1" 'select(.command? == $c) | del(.event, .command)' "$out"; }
  local unknown='{"error":"the window'"'"'s position is not known on Wayland","ok":false}'
  for command in inner_position outer_position; do
    e2e_check "$command fails with its reason (got $(answer $command))" test "$(answer $command)" = "$unknown"
  done
  has_size() {
    jq -se 'map(select(.command? == "inner_size"))[0] | .ok and .value.width > 0 and .value.height > 0' "$out" >/dev/null
  }
  e2e_check "inner_size answers the size (got $(answer inner_size))" has_size
  e2e_check "start_dragging answers (got $(answer start_dragging))" test "$(answer start_dragging)" = '{"ok":true,"value":null}'
  e2e_expect_no_line "CRITICAL"
}

e2e_main "$@" -- case_page_keys_zoom_and_close case_second_start_brings_the_window_forward \
  case_tiling_is_not_maximizing_and_size_survives case_window_commands
