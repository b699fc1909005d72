#!/usr/bin/env bash
# What web apps do with windows and drops, in the real client on pages of an allowed host
# (127.0.0.1), driven with real clicks and drags: a window opened empty and then sent to a
# download saves the file and never shows; one sent to an outside address goes to the
# browser once and never shows; a sign-in popup is a window of the client with the size it
# asked for, transient for the main window, signed in (the session cookie), talking with
# its opener both ways and closing itself; a target=_blank link to an own page opens it in
# the client, signed in; window.open() without a user gesture opens nothing; closing the
# main window closes the others and ends the client. A file dragged from another program
# reaches the page's drop handler with its contents.
source "$(dirname "$0")/lib/harness.sh"
source "$(dirname "$0")/lib/nav_pages.sh"

DRAG_SOURCE=$QUOLTA_BUILD_DIR/tests/fixtures/programs/drag_source
[[ -x $DRAG_SOURCE ]] || e2e_die "drag source not built: $DRAG_SOURCE"
E2E_TOOLS+=(xprop)

opened_lines() { if [[ -f $OPENED ]]; then wc -l <"$OPENED"; else echo 0; fi; }

main_window() { xdotool search --onlyvisible --name '^Quolta$' | head -n 1; }
window_named() { xdotool search --onlyvisible --name "^$1\$" | head -n 1; }
no_window_named() { [[ -z $(window_named "$1") ]]; }

# Counts the visible windows named "Quolta" every 0.1 s, so that a window shown for a
# moment, even one that closes again, is seen (an undecided window has the main title).
watch_windows() {
  while :; do
    xdotool search --onlyvisible --name '^Quolta$' 2>/dev/null | wc -l
    sleep 0.1
  done >>"$E2E_CASE_DIR/quolta-windows" &
  e2e_track $!
}
most_quolta_windows() { sort -n "$E2E_CASE_DIR/quolta-windows" | tail -n 1; }

case_windows_of_a_web_app() {
  start_pages
  e2e_make_fake_launcher
  local downloads=$E2E_CASE_DIR/home/Downloads
  mkdir -p "$E2E_CASE_DIR/config"
  printf 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n' >"$E2E_CASE_DIR/config/user-dirs.dirs"
  e2e_start_client_on "$PAGES/popups" PATH="$FAKE_BIN:/usr/bin:/bin"
  e2e_wait_until 60 report_has '"event":"ready"' "\"href\":\"$PAGES/popups\"" ||
    e2e_die "the page did not load: $(cat "$REPORTS")"
  watch_windows
  e2e_wait_until 30 report_has '"event":"timer"' || e2e_die "the page's timer did not run: $(cat "$REPORTS")"
  e2e_check "window.open() from a timer returned no window" report_has '"event":"timer"' '"opened":"null"'

  # Opened empty, then sent to a download: the file is saved, no window shows.
  e2e_check "the empty-then-download button can be clicked" e2e_click_at 300 45
  e2e_check "the download is saved in the Downloads folder" \
    e2e_wait_until 30 eval "[[ \$(cat '$downloads/notes.txt' 2>/dev/null) == 'the notes' ]]"

  # Opened empty, then sent to an outside address: to the browser once, no window shows.
  e2e_check "the empty-then-outside button can be clicked" e2e_click_at 300 145
  e2e_wait_until 20 eval '(($(opened_lines) >= 1))' || true
  sleep 1
  e2e_check "the outside address went to the browser once (got $(opened_lines))" test "$(opened_lines)" -eq 1
  e2e_check "the launcher got the whole address" \
    test "$(head -n 1 "$OPENED" 2>/dev/null)" = "https://outside.example/after-empty?z=1"
  e2e_check "no window opened empty was ever shown (at most $(most_quolta_windows) at once)" \
    test "$(most_quolta_windows)" -eq 1

  # A sign-in popup: a window of the client, signed in, talking with its opener.
  e2e_check "the sign-in button can be clicked" e2e_click_at 300 245
  e2e_check "the popup has its opener and the session" e2e_wait_until 30 report_has \
    '"page":"signin"' '"event":"ready"' '"opener":"true"' '"cookie":"session=s3cret"'
  e2e_check "the popup's page has the size it asked for" e2e_wait_until 30 \
    report_has '"page":"signin"' '"event":"size"' '"width":"420"' '"height":"300"'
  e2e_check "the opener answered the popup's message" report_has '"page":"signin"' '"token":"t-42"'
  local popup main
  e2e_wait_until 30 eval '[[ -n $(window_named "Sign in") ]]' || true
  popup=$(window_named "Sign in")
  main=$(main_window)
  e2e_check "the popup is a window titled with its page's title" test -n "$popup"
  e2e_check "the popup is transient for the main window" \
    eval "xprop -id '$popup' WM_TRANSIENT_FOR | grep -qi \"$(printf '0x%x' "$main")\$\""
  [[ -n $popup ]] && xdotool mousemove --window "$popup" 100 100 click 1
  e2e_check "the popup posted its result to its opener" \
    e2e_wait_until 30 report_has '"page":"popups"' '"event":"result"' '"result":"signed in with t-42"'
  e2e_check "the popup closed itself" e2e_wait_until 30 no_window_named "Sign in"

  # A target=_blank link to an own page opens in the client, signed in.
  e2e_check "the target=_blank link can be clicked" e2e_click_at 300 345
  e2e_check "the own page opened in a window of the client, signed in" e2e_wait_until 30 report_has \
    '"page":"own"' '"event":"ready"' '"cookie":"session=s3cret"' "\"href\":\"$PAGES/own?x=1\""
  e2e_check "its window is titled with its page's title" e2e_wait_until 30 eval '[[ -n $(window_named "Own page") ]]'
  e2e_check "nothing more went to the browser" test "$(opened_lines)" -eq 1
  e2e_check "the timer's window never loaded" eval "! report_has '\"page\":\"own\"' 'timer=1'"

  # Closing the main window closes the other one and ends the client.
  e2e_close_client
}

case_file_dropped_from_another_program() {
  start_pages
  local file="$E2E_CASE_DIR/notes for drop.txt"
  printf 'dropped words\n' >"$file"
  e2e_start_client_on "$PAGES/drop"
  e2e_wait_until 60 report_has '"page":"drop"' '"event":"ready"' || e2e_die "the page did not load: $(cat "$REPORTS")"
  "$DRAG_SOURCE" 1210 830 "$file" >"$E2E_CASE_DIR/drag-source.out" 2>&1 &
  e2e_track $!
  e2e_wait_until 20 grep -q '^ready' "$E2E_CASE_DIR/drag-source.out" ||
    e2e_die "the drag source did not start: $(cat "$E2E_CASE_DIR/drag-source.out")"
  local sx sy window
  read -r sx sy < <(awk '/^ready/ { print $2, $3 }' "$E2E_CASE_DIR/drag-source.out")
  window=$(main_window)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  local tx=$((X + WIDTH / 2)) ty=$((Y + HEIGHT / 2)) step
  # Press on the source, pass the drag threshold, move over the page in a few steps (each
  # motion is answered asynchronously) and let go there.
  local moves=(mousemove --sync "$sx" "$sy" mousedown 1 mousemove --sync $((sx - 20)) $((sy - 20)) sleep 0.2)
  for step in 0 2 4 6 8 10 12; do moves+=(mousemove --sync $((tx + step)) $((ty + step)) sleep 0.15); done
  xdotool "${moves[@]}" sleep 0.3 mouseup 1
  e2e_check "the page's drop handler read the file's name and contents" e2e_wait_until 30 report_has \
    '"page":"drop"' '"event":"dropped"' '"names":"[\"notes for drop.txt\"]"' '"texts":"[\"dropped words\\n\"]"'
  e2e_close_client
}

e2e_main "$@" -- case_windows_of_a_web_app case_file_dropped_from_another_program
