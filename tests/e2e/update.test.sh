#!/usr/bin/env bash
# The update task end to end: the client, started as an AppImage, finds a newer version on
# its configured feed (cdn.quolta.app, served on loopback), installs it about 5 s after start
# without asking, logs it, and restarts into the new program with the same arguments.
source "$(dirname "$0")/lib/harness.sh"
source "$(dirname "$0")/lib/update_feed.sh"

case_startup_update_installs_and_restarts() {
  install_appimage
  publish "$E2E_RESTART_PROBE" 1.1.6
  local probe=$E2E_CASE_DIR/restart-probe
  e2e_start_client APPIMAGE="$E2E_APPIMAGE" QUOLTA_RESTART_PROBE_FILE="$probe" \
    QUOLTA_START_URL=about:blank -- --first "two words"
  e2e_expect_line "quolta-updater: update 1.1.5 -> 1.1.6" 30
  e2e_expect_line "quolta-updater: installed 1.1.6; restarting" 30
  e2e_expect_client_exit_zero "after installing the update" 10
  e2e_wait_until 5 test -s "$probe" || true
  e2e_check "the AppImage now holds the new program" cmp -s "$E2E_APPIMAGE" "$E2E_RESTART_PROBE"
  e2e_check "the AppImage keeps its mode" test "$(stat -c %a "$E2E_APPIMAGE")" = 751
  e2e_check "the new program starts with the same arguments" \
    grep -qxF -- "started --first two words" "$probe"
  e2e_check "the new program is started from the AppImage path" grep -qxF "APPIMAGE=$E2E_APPIMAGE" "$probe"
  e2e_check "the log file has the same lines without prefix" \
    grep -qxF "installed 1.1.6; restarting" "$E2E_CASE_DIR/tmp/quolta-updater.log"
  e2e_check "no staging directory is left" \
    test -z "$(find "$E2E_CASE_DIR/tmp" "$E2E_CASE_DIR/cache" "$E2E_CASE_DIR/apps" -name 'quolta-update-*')"
}

# The restarted program is the client itself, on the same data directory: it must come
# back as the running instance, not find the old one still holding it and end.
case_restart_comes_back_as_the_running_instance() {
  install_appimage
  publish "$QUOLTA_BUILD_DIR/src/quolta-desktop-testkey" 1.1.6
  e2e_start_client APPIMAGE="$E2E_APPIMAGE" QUOLTA_START_URL=about:blank
  local old_pid=$E2E_CLIENT_PID
  e2e_expect_line "quolta-updater: installed 1.1.6; restarting" 30
  e2e_expect_client_exit_zero "after installing the update" 10
  local window="" pid="" deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)) && [[ -z $window ]]; do
    window=$(xdotool search --onlyvisible --name '^Quolta$' 2>/dev/null | head -n 1) || true
    sleep 0.1
  done
  [[ -n $window ]] && pid=$(xdotool getwindowpid "$window" 2>/dev/null || true)
  e2e_check "the restarted client shows its window" test -n "$window"
  e2e_check "it is a new process (pid ${pid:-none}, was $old_pid)" test -n "$pid" -a "$pid" != "$old_pid"
  e2e_check "it did not find the old one still running" eval "! grep -q 'already running' '$E2E_STDERR'"
  # Closed before its own first check, which would find 1.1.6 again.
  [[ -n $window ]] && "$E2E_CLOSE_WINDOW" "$window" 2>/dev/null
  e2e_check "it ends once its window is closed" \
    e2e_wait_until 100 eval "[[ -n '$pid' ]] && ! kill -0 '$pid' 2>/dev/null"
}

case_same_version_is_up_to_date() {
  install_appimage
  publish "$E2E_RESTART_PROBE" 1.1.5
  e2e_start_client APPIMAGE="$E2E_APPIMAGE" QUOLTA_START_URL=about:blank
  e2e_expect_line "quolta-updater: up to date (1.1.5)" 30
  e2e_check "the feed was asked on its configured path" \
    grep -qxF "GET /downloads/updates/linux-x86_64.json" "$E2E_FEED_RECORD"
  e2e_check "no package was downloaded" sh -c "! grep -q 'GET /downloads/Quolta' '$E2E_FEED_RECORD'"
  e2e_check "the AppImage is untouched" cmp -s "$E2E_APPIMAGE" "$QUOLTA_BUILD_DIR/src/quolta-desktop-testkey"
  e2e_close_client
}

e2e_main "$@" -- case_startup_update_installs_and_restarts case_restart_comes_back_as_the_running_instance \
  case_same_version_is_up_to_date
