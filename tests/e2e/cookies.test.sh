#!/usr/bin/env bash
# Cookies of the real client through crashes: the client, or the engine's network process
# alone, killed at random moments while a page changes a cookie every 5 ms keeps all 30
# stable cookies and the changing one (its old or new value); a cookie file made by the
# client before, even a damaged one, is carried over; a session cookie ends with the run
# while a persistent one stays; a cookie the service deleted stays deleted after a kill;
# the data directory and the client's files in it are the user's alone; a web process
# killed ten times in thirty seconds reaches the service as at most four page loads.
#
# QUOLTA_COOKIE_KILLS sets the number of kills of each loop (30 by default).
source "$(dirname "$0")/lib/harness.sh"
E2E_TOOLS+=(jq pgrep)

PAGES_PROGRAM=$QUOLTA_BUILD_DIR/tests/fixtures/programs/cookie_pages
[[ -x $PAGES_PROGRAM ]] || e2e_die "cookie pages not built: $PAGES_PROGRAM"
KILLS=${QUOLTA_COOKIE_KILLS:-30}
ORIGIN=https://app.quolta.app

data_dir() { echo "$E2E_CASE_DIR/data/com.quolta.desktop"; }
engine_file() { echo "$(data_dir)/cookies"; }
kept_file() { echo "$(data_dir)/kept-cookies"; }

start_pages() {
  E2E_RECORD=$E2E_CASE_DIR/requests.jsonl
  : >"$E2E_RECORD"
  "$PAGES_PROGRAM" --port 443 --cert "$E2E_PKI/server.pem" --key "$E2E_PKI/server.key" --record "$E2E_RECORD" \
    >"$E2E_CASE_DIR/service.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 10 grep -q 'listening on' "$E2E_CASE_DIR/service.log" ||
    e2e_die "cookie pages did not start: $(cat "$E2E_CASE_DIR/service.log")"
}

start_on() { e2e_start_client_on "$ORIGIN$1"; }

recorded_lines() { wc -l <"$E2E_RECORD"; }

# The Cookie headers of the requests for PATH recorded after line AFTER, one a line.
cookies_sent() { tail -n +"$(($1 + 1))" "$E2E_RECORD" | jq -r --arg path "$2" 'select(.path == $path) | .cookies'; }
requested_since() {
  tail -n +"$(($1 + 1))" "$E2E_RECORD" | jq -e -n --arg path "$2" 'any(inputs; .path == $path)' >/dev/null
}

# What a Cookie header lacks of the 30 stable cookies and the changing one, by name.
missing_cookies() {
  local header=";${1// /};" i n missing=()
  for ((i = 1; i <= 30; i++)); do
    n=$(printf '%02d' "$i")
    [[ $header == *";stable$n=value$n;"* ]] || missing+=("stable$n")
  done
  [[ $header =~ \;churn=c[0-9]+(-[0-9]+)?\; ]] || missing+=(churn)
  echo "${missing[*]}"
}

kept_has() { grep -q "$(printf '\t%s\t' "$1")" "$(kept_file)" 2>/dev/null; }
kept_lacks() { [[ -f $(kept_file) ]] && ! kept_has "$1"; }
lacks() { ! grep -q -- "$1" <<<"$2"; }

# Closes the window as the window manager's close button does; the client saves its copy
# of the cookies on the way out, which takes a while on a busy machine.
close_client() {
  local window
  window=$(xdotool search --onlyvisible --pid "$E2E_CLIENT_PID" --name '^Quolta$' 2>/dev/null | head -n 1) || true
  if [[ -z $window ]]; then
    e2e_check "the client's window is there to close" false
    return
  fi
  "$E2E_CLOSE_WINDOW" "$window" 2>/dev/null || true
  e2e_expect_client_exit_zero "after its window is closed" 90
}

# Sets the 30 stable cookies and the changing one, and ends the run once the client's
# copy holds them.
set_up_cookies() {
  local before
  before=$(recorded_lines)
  start_on /cookies/setup
  e2e_wait_until --while-client-runs 120 requested_since "$before" /cookies/ready ||
    e2e_die "the set-up page did not run"
  e2e_wait_until 90 kept_has stable30 || e2e_die "the client's copy never held the cookies"
  close_client
}

client_gone() {
  kill -9 "$E2E_CLIENT_PID" 2>/dev/null || true
  wait "$E2E_CLIENT_PID" 2>/dev/null || true
}

network_process() { pgrep -f WebKitNetworkProcess | head -n 1; }
no_network_process() { [[ -z $(network_process) ]]; }
# Web processes that have run for a second at least: one killed while the engine is still
# starting it makes the engine end the whole client, which is not what is tested here.
web_processes() {
  local pid
  for pid in $(pgrep -f WebKitWebProcess); do
    (($(ps -o etimes= -p "$pid" 2>/dev/null || echo 0) >= 1)) && echo "$pid"
  done
  return 0
}
some_web_process() { [[ -n $(web_processes) ]]; }

# 0.000 to 1.499 s.
random_moment() {
  local ms=$((RANDOM % 1500))
  printf '%d.%03d\n' $((ms / 1000)) $((ms % 1000))
}

# What a kill left in the engine's own file: "empty", "short" (fewer than the 31 cookies)
# or "whole".
engine_file_state() {
  local lines
  lines=$(grep -c $'\t' "$(engine_file)" 2>/dev/null || true)
  if [[ ${lines:-0} -eq 0 ]]; then echo empty; elif ((lines < 31)); then echo short; else echo whole; fi
}

# ---------------------------------------------------------------------------------------

case_client_killed_at_random_moments() {
  start_pages
  set_up_cookies
  local i before header missing runs_with_loss=0 lost=0 empty=0 short=0
  for ((i = 0; i <= KILLS; i++)); do
    before=$(recorded_lines)
    start_on /cookies/churn
    if ! e2e_wait_until --while-client-runs 120 requested_since "$before" /cookies/beat; then
      e2e_check "start $i shows the changing page" false
      return
    fi
    # The page's own request carries the cookies the store started with.
    header=$(cookies_sent "$before" /cookies/churn | head -n 1)
    missing=$(missing_cookies "$header")
    if [[ -n $missing ]]; then
      runs_with_loss=$((runs_with_loss + 1))
      lost=$((lost + $(wc -w <<<"$missing")))
      e2e_say "$E2E_CASE: after kill $i the store lacked: $missing"
    fi
    ((i == KILLS)) && break
    sleep "$(random_moment)"
    # The whole client at once, its network process with it, as a crash of the session or
    # the out-of-memory killer ends it: the network process has no time to finish a write.
    # shellcheck disable=SC2046
    kill -9 "$E2E_CLIENT_PID" $(pgrep -f WebKitNetworkProcess) 2>/dev/null || true
    client_gone
    e2e_wait_until 60 no_network_process || e2e_say "$E2E_CASE: the old network process is still running"
    case $(engine_file_state) in
      empty) empty=$((empty + 1)) ;;
      short) short=$((short + 1)) ;;
    esac
  done
  e2e_say "$E2E_CASE: $KILLS kills: engine file left empty $empty times, cut short $short times;" \
    "cookies missing at the next start: $lost in $runs_with_loss starts"
  e2e_check "every cookie is there after each of $KILLS kills of the client" test "$runs_with_loss" -eq 0
  close_client
}

# The engine starts a new network process after a kill; when that fails it ends the whole
# client ("readPIDFromPeer: Unexpected short read"), and the client is started again.
case_network_process_killed_at_random_moments() {
  start_pages
  set_up_cookies
  local i before pid header beats_short=0 empty=0 short=0 failed=0 client_ended=0
  for ((i = 1; i <= KILLS; i++)); do
    if ! e2e_client_running; then
      before=$(recorded_lines)
      start_on /cookies/churn
      e2e_wait_until --while-client-runs 120 requested_since "$before" /cookies/beat || e2e_die "the page did not run"
      header=$(cookies_sent "$before" /cookies/churn | head -n 1)
      if [[ -n $(missing_cookies "$header") ]]; then
        failed=$((failed + 1))
        e2e_say "$E2E_CASE: started again after kill $((i - 1)) the store lacked: $(missing_cookies "$header")"
      fi
    fi
    e2e_wait_until 60 network_process >/dev/null || e2e_die "no network process before kill $i"
    pid=$(network_process)
    sleep "$(random_moment)"
    kill -9 "$pid" 2>/dev/null || true
    before=$(recorded_lines)
    e2e_wait_until 60 sh -c "! kill -0 $pid 2>/dev/null" || true
    case $(engine_file_state) in
      empty) empty=$((empty + 1)) ;;
      short) short=$((short + 1)) ;;
    esac
    # The page goes on through the network process started in its place; its requests
    # must carry every cookie again.
    if e2e_wait_until --while-client-runs 90 beat_with_every_cookie_since "$before"; then
      while read -r header; do
        [[ -n $(missing_cookies "$header") ]] && beats_short=$((beats_short + 1))
      done < <(cookies_sent "$before" /cookies/beat)
    elif e2e_client_running; then
      failed=$((failed + 1))
      header=$(cookies_sent "$before" /cookies/beat | tail -n 1)
      e2e_say "$E2E_CASE: after network process kill $i the requests lacked: $(missing_cookies "$header")"
    else
      client_ended=$((client_ended + 1))
      wait "$E2E_CLIENT_PID" 2>/dev/null || true
      e2e_wait_until 60 no_network_process || true
    fi
  done
  e2e_say "$E2E_CASE: $KILLS kills: engine file left empty $empty times, cut short $short times;" \
    "the engine ended the client $client_ended times; requests sent without every cookie before" \
    "the store was given back what it lost: $beats_short"
  e2e_check "every cookie is there after each of $KILLS kills of the network process" test "$failed" -eq 0
  client_gone
  e2e_wait_until 60 no_network_process || true
  before=$(recorded_lines)
  start_on /cookies/show
  e2e_wait_until --while-client-runs 120 requested_since "$before" /cookies/show || e2e_die "no page after the restart"
  header=$(cookies_sent "$before" /cookies/show | head -n 1)
  e2e_check "every cookie is there when the client starts again (lacking: $(missing_cookies "$header"))" \
    test -z "$(missing_cookies "$header")"
  close_client
}

beat_with_every_cookie_since() {
  local header
  while read -r header; do
    [[ -z $(missing_cookies "$header") ]] && return 0
  done < <(cookies_sent "$1" /cookies/beat)
  return 1
}

# A `cookies` file as the client wrote it before it kept a copy, damaged at its end as a
# kill in the middle of a rewrite leaves it, with a line of garbage in between.
case_cookie_file_carried_over() {
  start_pages
  mkdir -p "$(data_dir)"
  local expires=$(($(date +%s) + 86400)) i n
  {
    for ((i = 1; i <= 30; i++)); do
      n=$(printf '%02d' "$i")
      printf 'app.quolta.app\tFALSE\t/\tTRUE\t%s\tstable%s\tvalue%s\tLax\n' "$expires" "$n" "$n"
      ((i == 15)) && printf '\001\377garbage without columns\n'
    done
    printf '#HttpOnly_app.quolta.app\tFALSE\t/\tTRUE\t%s\tchurn\tc1\tStrict\n' "$expires"
    printf 'app.quolta.app\tFALSE\t/\tTRUE\t%s\tcut' "$expires"
  } >"$(engine_file)"
  local before
  before=$(recorded_lines)
  start_on /cookies/show
  e2e_wait_until --while-client-runs 120 requested_since "$before" /cookies/show || e2e_die "no page"
  local header
  header=$(cookies_sent "$before" /cookies/show | head -n 1)
  e2e_check "the readable cookies of the old file are sent (lacking: $(missing_cookies "$header"))" \
    test -z "$(missing_cookies "$header")"
  e2e_check "the client's copy holds them" e2e_wait_until 90 kept_has churn
  close_client
  # An older client started after a rolled-back update reads only this file.
  e2e_check "the engine's file still holds every cookie for an older client" \
    test "$(grep -c $'\tstable[0-9][0-9]\tvalue' "$(engine_file)")" -eq 30
}

case_session_cookie_ends_with_the_run() {
  start_pages
  local before header
  start_on /cookies/session
  e2e_check "the persistent cookie reaches the client's copy" e2e_wait_until 90 kept_has lasting
  e2e_check "the session cookie is not in the copy" kept_lacks only_now
  close_client
  before=$(recorded_lines)
  start_on /cookies/show
  e2e_wait_until --while-client-runs 120 requested_since "$before" /cookies/show || e2e_die "no page"
  header=$(cookies_sent "$before" /cookies/show | head -n 1)
  e2e_check "after a restart the persistent cookie is sent (got: $header)" grep -q 'lasting=1' <<<"$header"
  e2e_check "after a restart the session cookie is gone (got: $header)" lacks only_now "$header"
  close_client
}

# The service deletes a cookie (a sign-out); the client is killed and the engine's file is
# then found empty, as a kill during its rewrite leaves it: the other cookies come back,
# the deleted one does not.
case_signed_out_cookie_stays_gone() {
  start_pages
  set_up_cookies
  start_on /cookies/sign-out
  e2e_check "the deletion reaches the client's copy" e2e_wait_until 90 kept_lacks stable07
  client_gone
  e2e_wait_until 60 no_network_process || true
  : >"$(engine_file)"
  local before header
  before=$(recorded_lines)
  start_on /cookies/show
  e2e_wait_until --while-client-runs 120 requested_since "$before" /cookies/show || e2e_die "no page"
  header=$(cookies_sent "$before" /cookies/show | head -n 1)
  e2e_check "the deleted cookie stays gone (got: $header)" lacks stable07 "$header"
  e2e_check "the other cookies come back (lacking: $(missing_cookies "$header"))" \
    test "$(missing_cookies "$header")" = "stable07"
  close_client
}

mode_of() { stat -c %a "$1"; }

case_data_directory_is_private() {
  start_pages
  # An existing profile as an older client left it.
  mkdir -p "$(data_dir)"
  chmod 755 "$(data_dir)"
  printf 'app.quolta.app\tFALSE\t/\tTRUE\t%s\tstable01\tvalue01\tLax\n' $(($(date +%s) + 86400)) >"$(engine_file)"
  chmod 644 "$(engine_file)"
  start_on /cookies/session
  e2e_wait_until 90 kept_has lasting || e2e_die "the client's copy never held the cookie"
  close_client
  local file
  e2e_check "the data directory is tightened to 700 (got $(mode_of "$(data_dir)"))" \
    test "$(mode_of "$(data_dir)")" = 700
  for file in cookies kept-cookies window-state.json zoom-level; do
    [[ $file == cookies || $file == kept-cookies || -e $(data_dir)/$file ]] || continue
    e2e_check "$file is 600 (got $(mode_of "$(data_dir)/$file"))" test "$(mode_of "$(data_dir)/$file")" = 600
  done

  # A first start makes them so too.
  rm -rf "$(data_dir)"
  start_on /cookies/session
  e2e_wait_until 90 kept_has lasting || e2e_die "the client's copy never held the cookie"
  e2e_check "a new data directory is 700 (got $(mode_of "$(data_dir)"))" test "$(mode_of "$(data_dir)")" = 700
  e2e_check "a new cookie file is 600 (got $(mode_of "$(engine_file)"))" test "$(mode_of "$(engine_file)")" = 600
  close_client
}

loaded_twice_since() { (($(cookies_sent "$1" /cookies/show | wc -l) >= 2)); }

# The engine ends the whole client when a process it starts dies at once ("readPIDFromPeer:
# Unexpected short read"), which a kill at the wrong moment can cause on a busy machine; such
# a run says nothing about the reloads and is run again.
ended_by_the_engine() { ! e2e_client_running && grep -q readPIDFromPeer "$E2E_STDERR"; }

# Ten kills of the web process, once a second: far less than the minute over which
# crashes are counted. Sets LOADS; fails when the engine ended the client.
kill_the_web_process_ten_times() {
  local before kills pids started
  before=$(recorded_lines)
  start_on /cookies/show
  e2e_wait_until --while-client-runs 120 requested_since "$before" /cookies/show || e2e_die "no page"
  # Every web process of the client each time (a spare one may stand beside the page's);
  # the page's own must have run a second first.
  sleep 1
  started=$SECONDS
  for ((kills = 0; kills < 10; kills++)); do
    e2e_wait_until --while-client-runs 60 some_web_process || break
    pids=$(web_processes)
    # shellcheck disable=SC2086
    kill -9 $pids 2>/dev/null || true
    if ((kills == 0)); then
      e2e_wait_until --while-client-runs 60 loaded_twice_since "$before" || break
    else
      sleep 1
    fi
  done
  ended_by_the_engine && return 1
  e2e_say "$E2E_CASE: $kills kills of the web process in $((SECONDS - started)) s"
  e2e_check "the page is loaded again after the first crash" loaded_twice_since "$before"
  e2e_check "the web process was killed ten times" test "$kills" -eq 10
  LOADS=$(cookies_sent "$before" /cookies/show | wc -l)
}

case_web_process_crash_loop_stops() {
  start_pages
  local attempt
  for ((attempt = 1; attempt <= 3; attempt++)); do
    kill_the_web_process_ten_times && break
    e2e_say "$E2E_CASE: the engine ended the client (a process it started died at once); again"
    wait "$E2E_CLIENT_PID" 2>/dev/null || true
  done
  e2e_check "a run ended without the engine ending the client" test "$attempt" -le 3
  e2e_check "the page was loaded at most 4 times (got ${LOADS:-none})" test "${LOADS:-99}" -le 4
  e2e_check "the client still runs" e2e_client_running
  close_client
}

e2e_main "$@" -- case_client_killed_at_random_moments case_network_process_killed_at_random_moments \
  case_cookie_file_carried_over case_session_cookie_ends_with_the_run case_signed_out_cookie_stays_gone \
  case_data_directory_is_private case_web_process_crash_loop_stops
