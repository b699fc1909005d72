# Wayland for end-to-end scenarios: a headless sway as the case's display, no X server.
#
# Source after harness.sh. Sway refuses to run as root, so the compositor, the session bus
# and the client run as a throw-away user (E2E_WAYLAND_UID, with an account only inside
# the case's namespace), with the case's directories handed to it and a private
# XDG_RUNTIME_DIR of mode 0700. That needs root: the scenario fails, saying so, when it is
# run by another user.
#
#   e2e_sway_msg ARGS…          swaymsg to the case's sway
#   e2e_sway_window_of PID      prints the window (sway container id) of process PID
#   e2e_sway_focused            prints the id of the focused window
#   e2e_sway_window_field ID F  prints field F (a jq path) of window ID
#   e2e_screen_colour X Y       the colour of one pixel of the screen (grim), as RRGGBB
#   e2e_keys WTYPE_ARGS…        keys through wtype (see below)

E2E_TOOLS+=(sway swaymsg grim wtype setpriv jq)
E2E_DISPLAY_STARTER=e2e_start_sway
E2E_WAYLAND_UID=${E2E_WAYLAND_UID:-47326}
E2E_SCREEN_WIDTH=1280
E2E_SCREEN_HEIGHT=800

[[ $(id -u) -eq 0 ]] ||
  e2e_die "the Wayland scenario runs as root: it runs sway (which refuses root) as a throw-away user"

# Runs a command as the throw-away user, with the case's sway as its display.
e2e_as_user() {
  setpriv --reuid="$E2E_WAYLAND_UID" --regid="$E2E_WAYLAND_UID" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$E2E_CASE_DIR/home" XDG_RUNTIME_DIR="$E2E_RUNTIME_DIR" \
    WAYLAND_DISPLAY="${E2E_WAYLAND_DISPLAY:-}" SWAYSOCK="$E2E_SWAYSOCK" "$@"
}

e2e_start_sway() {
  e2e_throwaway_user "$E2E_WAYLAND_UID"
  E2E_RUNTIME_DIR=$E2E_CASE_DIR/runtime
  mkdir -p "$E2E_RUNTIME_DIR" "$E2E_CASE_DIR/home"
  chown "$E2E_WAYLAND_UID:$E2E_WAYLAND_UID" "$E2E_RUNTIME_DIR" "$E2E_CASE_DIR/home"
  chmod 700 "$E2E_RUNTIME_DIR"
  E2E_SWAYSOCK=$E2E_RUNTIME_DIR/sway-ipc.sock
  # One output of a known size; no X server behind it; no bar.
  printf '%s\n' "output HEADLESS-1 resolution ${E2E_SCREEN_WIDTH}x${E2E_SCREEN_HEIGHT} background #000000 solid_color" \
    'xwayland disable' 'default_border none' >"$E2E_CASE_DIR/sway.config"
  unset DISPLAY
  # Sway picks its own socket name; it is not nested in another compositor.
  e2e_as_user env -u WAYLAND_DISPLAY WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    WLR_LIBINPUT_NO_DEVICES=1 sway -c "$E2E_CASE_DIR/sway.config" >"$E2E_CASE_DIR/sway.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 30 e2e_find_wayland_socket && e2e_wait_until 30 e2e_sway_ready ||
    e2e_die "sway did not start: $(tail -n 20 "$E2E_CASE_DIR/sway.log")"
  E2E_DISPLAY_ENV=(WAYLAND_DISPLAY="$E2E_WAYLAND_DISPLAY" GDK_BACKEND=wayland)
  E2E_RUN_AS=(setpriv --reuid="$E2E_WAYLAND_UID" --regid="$E2E_WAYLAND_UID" --clear-groups)
  E2E_RUN_AS_ID=$E2E_WAYLAND_UID:$E2E_WAYLAND_UID
}

e2e_sway_msg() { e2e_as_user swaymsg "$@" 2>/dev/null; }
e2e_sway_ready() { e2e_sway_msg -t get_outputs >/dev/null; }

# The container id of the shown window of process PID, tiled or floating; fails without one.
e2e_sway_window_of() {
  e2e_sway_msg -t get_tree | jq -e --argjson pid "$1" \
    '[.. | objects | select(.pid? == $pid and (.type? == "con" or .type? == "floating_con") and .visible? == true)][0].id'
}

e2e_sway_focused() { e2e_sway_msg -t get_tree | jq -e '[.. | objects | select(.focused? == true)][0].id'; }

# Prints FIELD (a jq path) of window ID.
e2e_sway_window_field() {
  e2e_sway_msg -t get_tree | jq -r --argjson id "$1" "[.. | objects | select(.id? == \$id)][0] | $2"
}

e2e_screen_colour() {
  e2e_as_user grim -g "$1,$2 1x1" -t ppm - 2>/dev/null | tail -c 3 | od -An -tx1 | tr -d ' \n' | tr a-f A-F
}

# Keys through wtype. Each wtype run plugs in a keyboard of its own, and the first event
# after that can be lost while the client takes on the new keymap; a release of a key that
# is not pressed goes first and takes that place. (wtype 0.4 reads its standard input to the
# end before it types, so one long-running wtype cannot be fed key by key.)
e2e_keys() { e2e_as_user wtype -m shift "$@"; }
