#!/usr/bin/env bash
# An update that cannot start: the client, started as an AppImage, installs a validly signed
# new version that exits at once, crashes or never shows a window. The new program runs from
# its staging directory, the AppImage's path keeps the previous program byte for byte, its
# window returns, the log says why, and no later check installs that version again. Kills at
# random moments of the restart leave a complete program at the path; a window the user has
# typed in asks before restarting.
source "$(dirname "$0")/lib/harness.sh"
source "$(dirname "$0")/lib/update_feed.sh"

E2E_BROKEN_UPDATE=${E2E_BROKEN_UPDATE:-$QUOLTA_BUILD_DIR/tests/fixtures/programs/broken_update}
E2E_TOOLS+=(pgrep)
ORIGINAL=$QUOLTA_BUILD_DIR/src/quolta-desktop-testkey

failed_version_file() { echo "$E2E_CASE_DIR/data/com.quolta.desktop/update-failed-version"; }
staging_left() { find "$E2E_CASE_DIR/tmp" "$E2E_CASE_DIR/cache" "$E2E_CASE_DIR/apps" -name 'quolta-update-*' | grep -q .; }
# The client's visible main window, owned by process $1.
window_of() { xdotool search --all --onlyvisible --pid "$1" --name '^Quolta$' 2>/dev/null | head -n 1; }
has_window() { [[ -n $(window_of "$1") ]]; }
# The new program on trial: the previous process's child started from the staging directory.
new_program_of() { pgrep -P "$1" -f '/quolta-update-[^/]*/new_app\.AppImage'; }
# Process $1 has ended: gone, or a zombie its adopter has not reaped yet.
ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 0
  [[ -z $state || $state == Z ]]
}
# The good new program is this same build, which would find 1.1.6 newer again and install it
# once more: the feed stops offering it once the package has been fetched.
manifest() { echo "$E2E_CASE_DIR/feed/downloads/updates/linux-x86_64.json"; }
withdraw_update() { mv -f "$(manifest)" "$(manifest).withdrawn"; }
offer_update() { [[ ! -e "$(manifest).withdrawn" ]] || mv -f "$(manifest).withdrawn" "$(manifest)"; }

# Starts the client (arguments as e2e_start_client) and waits for its start-up check to reach
# the feed. On a heavily loaded machine the fake feed's TLS handshake has been seen to be cut
# ("check failed: … TLS handshake …"), which is not what these cases are about: such a start
# is ended and made again, at most three times.
start_client_reaching_the_feed() {
  local attempt
  for attempt in 1 2 3; do
    e2e_start_client "$@"
    e2e_wait_until --while-client-runs 120 grep -qE '^quolta-updater: (update 1\.1\.5 -> |up to date|check failed)' \
      "$E2E_STDERR" || true
    grep -qF 'quolta-updater: check failed: ' "$E2E_STDERR" || return 0
    e2e_say "$E2E_CASE: the check did not reach the feed; starting again"
    kill -KILL "$E2E_CLIENT_PID" 2>/dev/null || true
    wait "$E2E_CLIENT_PID" 2>/dev/null || true
  done
}

# Closes the client's window and expects it to end with status 0, allowing for a loaded machine.
close_client() {
  local window
  window=$(window_of "$E2E_CLIENT_PID")
  e2e_check "the client's window is there to close" test -n "$window"
  [[ -n $window ]] && "$E2E_CLOSE_WINDOW" "$window" 2>/dev/null
  e2e_expect_client_exit_zero "after its window is closed" 60
}

# One broken new version ($1, as broken_update knows it), the reason the log gives ($2) within
# $3 seconds, and optionally a step ($4) to take while the new program is on trial.
expect_rollback() {
  local mode=$1 reason=$2 limit=$3
  install_appimage
  publish "$E2E_BROKEN_UPDATE" 1.1.6
  start_client_reaching_the_feed APPIMAGE="$E2E_APPIMAGE" QUOLTA_BROKEN_UPDATE="$mode" QUOLTA_START_URL=about:blank
  e2e_expect_line "quolta-updater: installed 1.1.6; restarting" 120
  [[ -z ${4:-} ]] || "$4"
  e2e_expect_line "quolta-updater: update to 1.1.6 did not start: $reason" "$limit"
  e2e_expect_line "quolta-updater: 1.1.5 stays installed" 30
  e2e_check "the client still runs" e2e_client_running
  e2e_check "the previous program is back at the AppImage's path, byte for byte" cmp -s "$E2E_APPIMAGE" "$ORIGINAL"
  e2e_check "it keeps its mode" test "$(stat -c %a "$E2E_APPIMAGE")" = 751
  e2e_check "the client's window is back" e2e_wait_until 30 has_window "$E2E_CLIENT_PID"
  e2e_check "no kept copy or staging directory is left" eval '! staging_left'
  e2e_check "the failed version is remembered" grep -qxF 1.1.6 "$(failed_version_file)"
  close_client

  # The next start finds the same version and leaves it alone.
  start_client_reaching_the_feed APPIMAGE="$E2E_APPIMAGE" QUOLTA_BROKEN_UPDATE="$mode" QUOLTA_START_URL=about:blank
  e2e_expect_line "quolta-updater: not installing 1.1.6: it could not start before" 120
  e2e_check "the package was downloaded once" test "$(grep -c 'GET /downloads/Quolta' "$E2E_FEED_RECORD")" -eq 1
  e2e_check "the AppImage is still the previous program" cmp -s "$E2E_APPIMAGE" "$ORIGINAL"
  close_client
}

case_new_program_exiting_127_is_rolled_back() { expect_rollback exit "exit status 127" 60; }
case_new_program_dying_by_sigsegv_is_rolled_back() { expect_rollback crash "killed by signal 11" 60; }
# The proof's time limit is one minute, so this case waits that long.
case_new_program_without_a_window_is_rolled_back() {
  expect_rollback no-window "no window after 60 s" 120 start_again_during_the_trial
}

# A start of the client while the new program is on trial finds the instance taken (its
# socket was handed over, never free) and ends without opening a second client on the same
# data directory. (Started from the AppImage's path it would be the broken program itself.)
start_again_during_the_trial() {
  local dir=$E2E_CASE_DIR status=0
  timeout 60 env -i PATH="/usr/local/bin:/usr/bin:/bin" LANG=C.UTF-8 \
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" \
    DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$E2E_BUS" NO_AT_BRIDGE=1 QUOLTA_START_URL=about:blank \
    "$ORIGINAL" >/dev/null 2>"$dir/second-start" || status=$?
  e2e_check "a start during the trial ends with status 0 (got $status)" test "$status" -eq 0
  e2e_check "it found the client already running" grep -qF "Quolta is already running" "$dir/second-start"
}

# A good new version (the client itself, one byte longer) takes over and leaves nothing behind.
case_good_update_takes_over_and_cleans_up() {
  install_appimage
  local new=$E2E_CASE_DIR/new.AppImage
  { cat "$ORIGINAL"; printf '\n'; } >"$new"
  publish "$new" 1.1.6
  start_client_reaching_the_feed APPIMAGE="$E2E_APPIMAGE" QUOLTA_START_URL=about:blank
  local old_pid=$E2E_CLIENT_PID
  e2e_expect_line "quolta-updater: installed 1.1.6; restarting" 120
  withdraw_update
  e2e_expect_client_exit_zero "once the new program has shown its window" 60
  e2e_check "the AppImage holds the new program" cmp -s "$E2E_APPIMAGE" "$new"
  e2e_check "no kept copy or staging directory is left" eval '! staging_left'
  local window
  window=$(xdotool search --onlyvisible --name '^Quolta$' 2>/dev/null | head -n 1) || true
  e2e_check "the new program's window is shown" test -n "$window"
  e2e_check "it is not the old process" test "$(xdotool getwindowpid "$window" 2>/dev/null)" != "$old_pid"
  [[ -n $window ]] && "$E2E_CLOSE_WINDOW" "$window" 2>/dev/null
  e2e_check "nothing is remembered as failed" test ! -e "$(failed_version_file)"
}

# Ten kills -9, of the previous or of the new process, at random moments of the restart:
# each leaves at the AppImage's path the whole previous or the whole new program, and what a
# kill leaves in staging is gone after the next start.
case_kills_during_the_trial() {
  install_appimage
  local old=$E2E_CASE_DIR/old.AppImage new=$E2E_CASE_DIR/new.AppImage
  cp -p "$E2E_APPIMAGE" "$old"
  { cat "$ORIGINAL"; printf '\n'; } >"$new"
  publish "$new" 1.1.6
  local round victim new_pid old_pid
  for round in 1 2 3 4 5 6 7 8 9 10; do
    # Put back by a rename: a process of the last round may still be ending on the old file.
    cp -p "$old" "$E2E_APPIMAGE.next" && mv -f "$E2E_APPIMAGE.next" "$E2E_APPIMAGE"
    rm -f "$(failed_version_file)"
    offer_update
    start_client_reaching_the_feed APPIMAGE="$E2E_APPIMAGE" QUOLTA_START_URL=about:blank
    old_pid=$E2E_CLIENT_PID
    if ! e2e_wait_for_line "quolta-updater: installed 1.1.6; restarting" 120; then
      e2e_check "round $round reached the restart" false
      kill -KILL "$old_pid" 2>/dev/null || true
      wait "$old_pid" 2>/dev/null || true
      continue
    fi
    withdraw_update
    new_pid=""
    e2e_wait_until 5 eval 'new_pid=$(new_program_of "$old_pid")' || true
    # Random moments of the start-up, which takes a few seconds; the last two rounds kill just
    # after the new window has come, around the proof and the rename.
    if ((round > 8)); then
      e2e_wait_until 60 has_window "$new_pid" || true
      sleep "0.0$((RANDOM % 10))"
    else
      sleep "$((RANDOM % 3)).$((RANDOM % 10))$((RANDOM % 10))"
    fi
    if ((round % 2)); then victim=$old_pid; else victim=${new_pid:-$old_pid}; fi
    kill -KILL "$victim" 2>/dev/null || true
    # The previous process is this shell's child: reaped here, or it would look alive.
    [[ $victim == "$old_pid" ]] && { wait "$old_pid" 2>/dev/null || true; }
    # Settled: the previous process has come back, or it has gone and the new one has been put
    # in place (its proof came) or has gone. A window alone is no proof: the first page's commit
    # comes after it, and a window of a process being killed lingers for a moment.
    e2e_wait_until 90 eval '! kill -0 "$old_pid" 2>/dev/null && { [[ -z $new_pid ]] || ended "$new_pid" || cmp -s "$E2E_APPIMAGE" "$new"; } || has_window "$old_pid"' || true
    if cmp -s "$E2E_APPIMAGE" "$old"; then
      e2e_check "round $round (kill $([[ $victim == "$old_pid" ]] && echo previous || echo new)): the previous program is at the path" true
    else
      e2e_check "round $round (kill $([[ $victim == "$old_pid" ]] && echo previous || echo new)): the new program is at the path" cmp -s "$E2E_APPIMAGE" "$new"
    fi
    e2e_check "round $round: the path is executable" test -x "$E2E_APPIMAGE"
    if cmp -s "$E2E_APPIMAGE" "$new"; then
      e2e_check "round $round: the proved program left no staging directory" e2e_wait_until 10 eval '! staging_left'
    fi
    kill -KILL "$old_pid" $new_pid 2>/dev/null || true
    wait "$old_pid" 2>/dev/null || true
    e2e_wait_until 10 eval '[[ -z $new_pid ]] || ended "$new_pid"' || true
    # A staging directory a kill left behind stays: the next round's start removes it.
  done
  # What is at the path starts, shows its window, and removes what the kills left.
  rm -f "$(failed_version_file)"
  e2e_start_client APPIMAGE="$E2E_APPIMAGE" QUOLTA_START_URL=about:blank
  e2e_check "the program left at the path starts and shows its window" e2e_wait_until 90 has_window "$E2E_CLIENT_PID"
  e2e_check "no staging directory is left" e2e_wait_until 30 eval '! staging_left'
}

# The previous process killed while a new program that never shows a window is on trial: the
# new program runs from its staging directory, so the path has held the previous program all
# along; the new program ends with the previous process instead of holding the instance, and
# the next start works and removes the staging directory.
case_watcher_killed_on_broken_trial() {
  install_appimage
  publish "$E2E_BROKEN_UPDATE" 1.1.6
  start_client_reaching_the_feed APPIMAGE="$E2E_APPIMAGE" QUOLTA_BROKEN_UPDATE=no-window QUOLTA_START_URL=about:blank
  local old_pid=$E2E_CLIENT_PID new_pid=""
  e2e_expect_line "quolta-updater: installed 1.1.6; restarting" 120
  withdraw_update
  e2e_wait_until 30 eval 'new_pid=$(new_program_of "$old_pid")' || true
  e2e_check "the new program runs from its staging directory" test -n "$new_pid"
  e2e_check "the path holds the previous program during the trial" cmp -s "$E2E_APPIMAGE" "$ORIGINAL"
  kill -KILL "$old_pid"
  wait "$old_pid" 2>/dev/null || true
  [[ -z $new_pid ]] || e2e_check "the new program ends with the previous process" e2e_wait_until 30 ended "$new_pid"
  e2e_check "the path holds the previous program, byte for byte" cmp -s "$E2E_APPIMAGE" "$ORIGINAL"
  e2e_check "its mode is kept" test "$(stat -c %a "$E2E_APPIMAGE")" = 751

  e2e_start_client APPIMAGE="$E2E_APPIMAGE" QUOLTA_START_URL=about:blank
  e2e_check "the next start shows its window" e2e_wait_until 90 has_window "$E2E_CLIENT_PID"
  e2e_check "and removes the staging directory the kill left" e2e_wait_until 30 eval '! staging_left'
  close_client
}

# A key typed in the window before the start-up check has its package: the check asks.
case_typing_makes_it_ask() {
  install_appimage
  publish "$E2E_RESTART_PROBE" 1.1.6
  e2e_start_client APPIMAGE="$E2E_APPIMAGE" QUOLTA_START_URL=about:blank \
    QUOLTA_RESTART_PROBE_FILE="$E2E_CASE_DIR/restart-probe"
  e2e_wait_until 90 has_window "$E2E_CLIENT_PID" || e2e_die "the client's window did not appear"
  local window
  window=$(window_of "$E2E_CLIENT_PID")
  e2e_x11 xdotool windowfocus --sync "$window" >/dev/null || true
  e2e_x11 xdotool key a >/dev/null
  e2e_expect_line "quolta-updater: update 1.1.5 -> 1.1.6" 120
  local dialog=""
  e2e_wait_until 30 eval 'dialog=$(xdotool search --onlyvisible --name "^Update available$" 2>/dev/null | head -n 1); [[ -n $dialog ]]' || true
  e2e_check "the update dialog appears" test -n "$dialog"
  e2e_check "the client did not restart on its own" eval '! grep -qF "installed 1.1.6" "$E2E_STDERR" && e2e_client_running'
  if [[ -n $dialog ]]; then
    e2e_x11 xdotool windowfocus --sync "$dialog" >/dev/null || true
    e2e_x11 xdotool key Escape >/dev/null
  fi
  e2e_expect_line "quolta-updater: user chose Later" 60
  e2e_check "the AppImage is untouched" cmp -s "$E2E_APPIMAGE" "$ORIGINAL"
  close_client
}

e2e_main "$@" -- case_new_program_exiting_127_is_rolled_back case_new_program_dying_by_sigsegv_is_rolled_back \
  case_new_program_without_a_window_is_rolled_back case_good_update_takes_over_and_cleans_up \
  case_kills_during_the_trial case_watcher_killed_on_broken_trial case_typing_makes_it_ask
