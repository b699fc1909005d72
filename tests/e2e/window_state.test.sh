#!/usr/bin/env bash
# The real client's window remembers its size and maximized state in its data directory:
# resized, closed and started again it has the same size; maximized under a window manager
# (openbox), it starts maximized again; a damaged state file gives 1200x800 and costs
# nothing else; saved sizes are clamped to the minimum size and to the screen.
source "$(dirname "$0")/lib/harness.sh"
E2E_TOOLS=(openbox xprop)

PROGRAMS=$QUOLTA_BUILD_DIR/tests/fixtures/programs
CLOSE_WINDOW=$PROGRAMS/close_window
MAXIMIZE_WINDOW=$PROGRAMS/maximize_window
for program in "$CLOSE_WINDOW" "$MAXIMIZE_WINDOW"; do
  [[ -x $program ]] || e2e_die "not built: $program"
done

state_file() { echo "$E2E_CASE_DIR/data/com.quolta.desktop/window-state.json"; }

start() { e2e_start_client_on about:blank "$@"; }

client_window() {
  local deadline=$((SECONDS + 60)) id
  while ((SECONDS < deadline)); do
    id=$(xdotool search --all --onlyvisible --pid "$E2E_CLIENT_PID" --name '^Quolta$' 2>/dev/null | head -n 1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    e2e_client_running || break
    sleep 0.1
  done
  e2e_die "the client showed no window"
}

geometry() { xdotool getwindowgeometry "$1" | sed -n 's/^ *Geometry: //p'; }

close_client() {
  "$CLOSE_WINDOW" "$1" >/dev/null 2>&1 || true
  e2e_expect_client_exit_zero "once its window is closed" 15
}

state_has() { jq -e "$1" "$(state_file)" >/dev/null 2>&1; }

start_window_manager() {
  openbox >"$E2E_CASE_DIR/openbox.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    e2e_die "openbox did not start: $(cat "$E2E_CASE_DIR/openbox.log")"
}

case_size_is_remembered() {
  start
  local window
  window=$(client_window)
  e2e_check "the first start is 1200x800 (got $(geometry "$window"))" test "$(geometry "$window")" = 1200x800
  xdotool windowsize "$window" 1000 650
  e2e_check "the new size is saved while the client runs" \
    e2e_wait_until 100 state_has '.main == {"width": 1000, "height": 650, "maximized": false}'
  close_client "$window"
  e2e_check "no temporary file is left beside the state file" \
    test "$(ls "$(dirname "$(state_file)")" | grep -c '^window-state')" -eq 1

  start
  window=$(client_window)
  e2e_check "started again it is 1000x650 (got $(geometry "$window"))" test "$(geometry "$window")" = 1000x650
  close_client "$window"
}

case_maximized_is_remembered() {
  start_window_manager
  start
  local window
  window=$(client_window)
  # Asked again until the window manager, which may still be taking the new window on, does it.
  local try
  for ((try = 0; try < 20; try++)); do
    "$MAXIMIZE_WINDOW" "$window"
    e2e_wait_until 10 sh -c "xprop -id $window _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ" && break
  done
  e2e_check "the maximized state is saved, with the size it had before" \
    e2e_wait_until 100 state_has '.main == {"width": 1200, "height": 800, "maximized": true}'
  close_client "$window"

  start
  window=$(client_window)
  e2e_check "started again the window is maximized" \
    e2e_wait_until 50 sh -c "xprop -id $window _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ"
  close_client "$window"
  e2e_check "closing it maximized keeps the state" \
    state_has '.main == {"width": 1200, "height": 800, "maximized": true}'
}

case_damaged_or_odd_state_files() {
  local dir
  dir=$(dirname "$(state_file)")
  mkdir -p "$dir"
  echo "kept" >"$dir/other-file"
  local content expected window
  while IFS='|' read -r content expected; do
    printf '%s' "$content" >"$(state_file)"
    start
    window=$(client_window)
    e2e_check "state file '$content': the window is $expected (got $(geometry "$window"))" \
      test "$(geometry "$window")" = "$expected"
    close_client "$window"
  done <<'EOF'
{"main": {"width": 1000, "hei|1200x800
not json at all|1200x800
{"main": {"width": -5, "height": 700, "maximized": false}}|1200x800
{"main": {"width": "900", "height": 700, "maximized": false}}|1200x800
{"main": {"width": 300, "height": 200, "maximized": false}}|800x500
{"main": {"width": 5000, "height": 4000, "maximized": false}}|1400x1000
{"main": {"width": 900, "height": 600, "maximized": false}}|900x600
EOF
  e2e_check "the rest of the data directory is untouched" test "$(cat "$dir/other-file")" = kept
}

e2e_main "$@" -- case_size_is_remembered case_maximized_is_remembered case_damaged_or_odd_state_files
