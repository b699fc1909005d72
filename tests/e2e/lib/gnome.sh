# GNOME for end-to-end scenarios: GNOME Shell, headless on Wayland with one virtual monitor
# of 1280x800, as the case's display; no X server.
#
# Source after harness.sh. Like wayland.sh, the shell, its buses and the client run as a
# throw-away user (E2E_GNOME_UID, with an account only inside the case's namespace), with
# the case's directories handed to it and a private XDG_RUNTIME_DIR of mode 0700: that
# needs root, and the scenario fails, saying so, when it is run by another user.
#
# The shell runs in a session mode of the test bed's (lib/gnome-shell/quolta-e2e.json): a
# user's session without the overview at start, the welcome tour or the agents that need
# a whole desktop (keyring, polkit, mounts), and with the test bed's extension
# (lib/gnome-shell/extension.js), which lets the scenario look inside the shell. Its
# system bus is a private one that no service is on; its session bus is the client's. The
# client's desktop entry (packaging/) is installed where the shell finds applications.
#
#   e2e_as_user COMMAND…         runs COMMAND as the throw-away user, in its environment
#   e2e_user_prefix              sets E2E_USER_PREFIX, the same as a command prefix, for
#                                programs started in the background (see there)
#   e2e_gnome_eval CODE          prints what JavaScript CODE gives in the shell, as JSON
#   e2e_gnome_screenshot FILE    saves the screen to FILE (PNG)
#   e2e_gnome_keys COMBO…        presses key combinations ("Super_L+Up"), through mutter's
#                                remote desktop interface as a remote user's keyboard
#   e2e_gnome_click X Y [N]      moves the pointer to (X, Y) of the screen and clicks N times
#   e2e_gnome_focused_pid        prints the process id of the window that has the focus
#   e2e_gnome_window_of PID      prints a JSON object on the shown window of process PID
#                                ({title, maximized, focused, x, y, width, height}); fails
#                                without one
#   e2e_gnome_work_area          prints the work area of the monitor (the screen less the
#                                shell's top bar) as JSON: {x, y, width, height}
#   e2e_gnome_record             prints what the shell showed or was asked since it started,
#                                one JSON object a line: each notification it was given
#                                ({event: "notification", title, body}), again on each
#                                update, and each window that asked for attention
#                                ({event: "demands-attention", pid, title})
#   e2e_gnome_banner_centre      prints "X Y", the centre of the banner on screen; fails
#                                when none shows

E2E_TOOLS+=(gnome-shell gjs setpriv jq)
E2E_DISPLAY_STARTER=e2e_start_gnome
E2E_GNOME_UID=${E2E_GNOME_UID:-47327}
E2E_SCREEN_WIDTH=1280
E2E_SCREEN_HEIGHT=800
E2E_GNOME_FILES=$E2E_LIB_DIR/gnome-shell
E2E_DESKTOP_ENTRY=${QUOLTA_SOURCE_DIR:-$(cd "$E2E_LIB_DIR/../../.." && pwd)}/packaging/com.quolta.desktop.desktop
# More variables for the shell (e.g. MUTTER_DEBUG=focus, whose lines go to gnome-shell.log).
E2E_GNOME_SHELL_ENV=()

[[ $(id -u) -eq 0 ]] ||
  e2e_die "the GNOME scenario runs as root: it runs GNOME Shell as a throw-away user"

# Sets E2E_USER_PREFIX, the command prefix that runs a program as the throw-away user with
# the user's environment only: home, runtime directory, the case's buses and display (as
# far as they are up). It ends in `env -i …`, so VAR=value words may follow it. A program
# started in the background with it has the process id $! (each part execs the next).
e2e_user_prefix() {
  E2E_USER_PREFIX=(setpriv --reuid="$E2E_GNOME_UID" --regid="$E2E_GNOME_UID" --clear-groups
    env -i PATH=/usr/bin:/bin HOME="$E2E_CASE_DIR/home" XDG_RUNTIME_DIR="$E2E_RUNTIME_DIR"
    WAYLAND_DISPLAY="${E2E_WAYLAND_DISPLAY:-}" DBUS_SESSION_BUS_ADDRESS="${E2E_BUS:-}"
    DBUS_SYSTEM_BUS_ADDRESS="${E2E_SYSTEM_BUS:-}" LANG=C.UTF-8)
}

# Runs a command as the throw-away user, in the foreground.
e2e_as_user() {
  e2e_user_prefix
  "${E2E_USER_PREFIX[@]}" "$@"
}

e2e_gnome_session() { e2e_as_user /usr/bin/python3 "$E2E_LIB_DIR/gnome_session.py" "$@"; }

# The shell needs its session bus before it starts (it owns its names there), so the bus
# comes up with the display; the harness's own call afterwards keeps it. The services the
# bus starts (the shell's notification service among them) run in the user's environment.
e2e_start_session_bus() {
  [[ -z ${E2E_BUS:-} ]] || return 0
  local socket=$E2E_CASE_DIR/bus
  e2e_user_prefix
  "${E2E_USER_PREFIX[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$socket" \
    >"$E2E_CASE_DIR/dbus.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 5 test -S "$socket" || e2e_die "dbus-daemon did not start: $(cat "$E2E_CASE_DIR/dbus.log")"
  E2E_BUS="unix:path=$socket"
}

# A system bus of the case's own, with nothing on it: the shell asks it for accounts,
# power and network, and takes no answer as "none".
e2e_start_system_bus() {
  local socket=$E2E_CASE_DIR/system_bus
  cat >"$E2E_CASE_DIR/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  e2e_user_prefix
  "${E2E_USER_PREFIX[@]}" dbus-daemon --config-file="$E2E_CASE_DIR/system-bus.conf" --nofork --nopidfile \
    >"$E2E_CASE_DIR/system-bus.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 5 test -S "$socket" || e2e_die "the system bus did not start: $(cat "$E2E_CASE_DIR/system-bus.log")"
  E2E_SYSTEM_BUS="unix:path=$socket"
}

# The shell has started once its start-up is over and the test bed's object answers.
e2e_gnome_ready() { [[ $(e2e_gnome_eval 'Main.layoutManager._startingUp' 2>/dev/null) == false ]]; }

e2e_start_gnome() {
  e2e_throwaway_user "$E2E_GNOME_UID"
  # The test bed's own files (the helper, the session mode, the extension), reached the same way.
  local lib=$E2E_CASE_DIR/e2e-lib
  mkdir -p "$lib"
  mount --bind "$E2E_LIB_DIR" "$lib" || e2e_die "cannot bind-mount the test bed's files"
  E2E_LIB_DIR=$lib
  E2E_GNOME_FILES=$lib/gnome-shell
  E2E_RUNTIME_DIR=$E2E_CASE_DIR/runtime
  # The user has seen the shell's one-time warning that a session without GDM has no lock
  # screen, whose banner would stand where the scenarios' notifications show.
  mkdir -p "$E2E_RUNTIME_DIR" "$E2E_CASE_DIR/home/.local/share/gnome-shell"
  : >"$E2E_CASE_DIR/home/.local/share/gnome-shell/lock-warning-shown"
  chown -R "$E2E_GNOME_UID:$E2E_GNOME_UID" "$E2E_RUNTIME_DIR" "$E2E_CASE_DIR/home"
  chmod 700 "$E2E_RUNTIME_DIR"
  E2E_RUN_AS=(setpriv --reuid="$E2E_GNOME_UID" --regid="$E2E_GNOME_UID" --clear-groups)
  E2E_RUN_AS_ID=$E2E_GNOME_UID:$E2E_GNOME_UID

  # The session mode and the extension, where the shell looks for them: a data directory
  # of the system's, in front of the real ones.
  local share=$E2E_CASE_DIR/gnome-share/gnome-shell
  mkdir -p "$share/modes" "$share/extensions/quolta-e2e@quolta.app"
  cp "$E2E_GNOME_FILES/quolta-e2e.json" "$share/modes/"
  cp "$E2E_GNOME_FILES/extension.js" "$E2E_GNOME_FILES/metadata.json" "$share/extensions/quolta-e2e@quolta.app/"
  # The client as its package installs it: its desktop entry where the shell looks for
  # applications, so that the shell knows the client's window as the application "Quolta".
  # The entry counts only when its program is on the PATH, as the package's is.
  mkdir -p "$E2E_CASE_DIR/gnome-share/applications" "$E2E_CASE_DIR/gnome-bin"
  cp "$E2E_DESKTOP_ENTRY" "$E2E_CASE_DIR/gnome-share/applications/" || e2e_die "no desktop entry at $E2E_DESKTOP_ENTRY"
  ln -s "$E2E_CLIENT" "$E2E_CASE_DIR/gnome-bin/quolta-desktop"
  chmod -R a+rX "$E2E_CASE_DIR/gnome-share"

  e2e_start_system_bus
  e2e_start_session_bus
  unset DISPLAY
  # Settings at their defaults, in memory: nothing of the machine's or a previous run's.
  e2e_user_prefix
  "${E2E_USER_PREFIX[@]}" PATH="$E2E_CASE_DIR/gnome-bin:/usr/bin:/bin" \
    XDG_DATA_DIRS="$E2E_CASE_DIR/gnome-share:/usr/local/share:/usr/share" \
    XDG_CONFIG_HOME="$E2E_CASE_DIR/home/.config" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
    GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 "${E2E_GNOME_SHELL_ENV[@]}" \
    gnome-shell --wayland --headless --no-x11 --virtual-monitor "${E2E_SCREEN_WIDTH}x${E2E_SCREEN_HEIGHT}" \
    --mode=quolta-e2e >"$E2E_CASE_DIR/gnome-shell.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 120 e2e_find_wayland_socket && e2e_wait_until 120 e2e_gnome_ready ||
    e2e_die "GNOME Shell did not start: $(tail -n 30 "$E2E_CASE_DIR/gnome-shell.log")"
  E2E_DISPLAY_ENV=(WAYLAND_DISPLAY="$E2E_WAYLAND_DISPLAY" GDK_BACKEND=wayland)
}

e2e_gnome_eval() { e2e_gnome_session eval "$1"; }
e2e_gnome_screenshot() {
  local file=$1
  e2e_gnome_session screenshot "$E2E_CASE_DIR/screenshot.png" && cp "$E2E_CASE_DIR/screenshot.png" "$file"
}
e2e_gnome_keys() { e2e_gnome_session keys "$@"; }
e2e_gnome_click() { e2e_gnome_session click "$@"; }

e2e_gnome_focused_pid() { e2e_gnome_eval 'global.display.focus_window ? global.display.focus_window.get_pid() : 0'; }

e2e_gnome_window_of() {
  e2e_gnome_eval "(() => {
    const w = global.get_window_actors().map(a => a.meta_window)
      .find(w => w.get_pid() === $1 && w.showing_on_its_workspace());
    if (!w) return null;
    const r = w.get_frame_rect();
    return { title: w.get_title(), maximized: w.get_maximized() === Meta.MaximizeFlags.BOTH,
             focused: w.has_focus(), x: r.x, y: r.y, width: r.width, height: r.height };
  })()" | jq -ce 'select(. != null)'
}

e2e_gnome_work_area() {
  e2e_gnome_eval "(() => {
    const a = Main.layoutManager.getWorkAreaForMonitor(Main.layoutManager.primaryIndex);
    return { x: a.x, y: a.y, width: a.width, height: a.height };
  })()"
}

e2e_gnome_record() { e2e_gnome_eval record | jq -c '.[]'; }

e2e_gnome_banner_centre() {
  e2e_gnome_eval "(() => {
    const b = Main.messageTray._banner;
    if (!b || !b.mapped || Main.messageTray._notificationState !== MessageTray.State.SHOWN) return null;
    const [x, y] = b.get_transformed_position();
    const [w, h] = b.get_transformed_size();
    return [Math.round(x + w / 2), Math.round(y + h / 2)];
  })()" | jq -re 'select(. != null) | "\(.[0]) \(.[1])"'
}
