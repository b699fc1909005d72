#!/usr/bin/env bash
# The update task against faults of the client's own machine: whatever is planted at the
# updater log's path, or a running program whose file cannot be found, ends the check with
# its outcome line while the client's window stays open and closes normally.
source "$(dirname "$0")/lib/harness.sh"

window_open() { [[ -n $(xdotool search --onlyvisible --name '^Quolta$' 2>/dev/null | head -n 1) ]]; }

# A FIFO at the log's path, with no reader (opening it for writing would block) or with a
# reader (which must get nothing). The test feed line comes first, so the check's outcome
# line shows that the task went on past it.
fifo_at_log_path() {
  local with_reader=$1 log=$E2E_CASE_DIR/tmp/quolta-updater.log
  mkdir -p "$E2E_CASE_DIR/tmp"
  mkfifo "$log"
  if [[ $with_reader == reader ]]; then
    cat "$log" >"$E2E_CASE_DIR/fifo-read" &
    e2e_track $!
  fi
  e2e_start_client QUOLTA_START_URL=about:blank QUOLTA_UPDATE_ENDPOINT=https://cdn.quolta.app/feed.json
  e2e_expect_line "quolta-updater: using test feed cdn.quolta.app" 30
  e2e_expect_line "quolta-updater: check failed: " 30
  e2e_check "the log's path is still the FIFO" test -p "$log"
  if [[ $with_reader == reader ]]; then
    e2e_check "nothing was written into the FIFO" test ! -s "$E2E_CASE_DIR/fifo-read"
  fi
  e2e_check "the client's window is still open" window_open
  e2e_close_client
}

case_fifo_without_reader_at_log_path() { fifo_at_log_path none; }
case_fifo_with_reader_at_log_path() { fifo_at_log_path reader; }

# The client started from a file that is deleted before it runs, so the running program's
# path cannot be found (and APPIMAGE is not set): the updater is unavailable at once.
case_no_executable_path() {
  local copy=$E2E_CASE_DIR/quolta-desktop launcher=$E2E_CASE_DIR/start-deleted
  cp "$E2E_CLIENT" "$copy"
  printf '%s\n' '#!/bin/sh' "exec 3<'$copy' && rm -f '$copy' && exec /proc/self/fd/3 \"\$@\"" >"$launcher"
  chmod +x "$launcher"
  E2E_CLIENT=$launcher
  e2e_start_client QUOLTA_START_URL=about:blank
  e2e_expect_line "quolta-updater: unavailable: No such file or directory (os error 2)" 30
  e2e_expect_no_line "quolta-updater: check failed"
  e2e_check "the client's window is still open" window_open
  e2e_close_client
}

e2e_main "$@" -- case_fifo_without_reader_at_log_path case_fifo_with_reader_at_log_path case_no_executable_path
