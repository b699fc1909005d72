# End-to-end harness: runs the real client against fake services under the service's real
# host names, inside private mount + network namespaces, on a virtual display.
#
# A scenario (tests/e2e/<name>.test.sh) sources this file, defines one shell function per
# case and ends with `e2e_main "$@" -- case_a case_b …`. Every case runs in a namespace of its
# own (its own loopback, hosts file, CA bundle, display and session bus), all cases side by
# side; the scenario fails when any case fails or when the namespaces cannot be made.
#
# Inside a case:
#   e2e_start_service [fake_service flags…]   fake service on 127.0.0.1:443, requests recorded
#                                             to $E2E_CASE_DIR/requests.jsonl
#   e2e_start_pages COMMAND…                  a loopback page server; sets PAGES to its origin
#   e2e_start_client [VAR=value…]             the client with a fresh HOME/XDG dirs/TMPDIR and
#                                             only the given variables added; stderr captured
#   e2e_start_client_on PAGE [VAR=value…]     the client on PAGE, its update feed unreachable
#   e2e_click_at X Y                          a click in the client's window
#   e2e_wait_for_line TEXT [SECONDS]          waits for a stderr line containing TEXT
#   e2e_expect_line / e2e_expect_no_line / e2e_expect_recorded / e2e_check
#   e2e_close_client                          closes the window, expects exit status 0
#
# Environment: QUOLTA_BUILD_DIR (required), E2E_KEEP=1 keeps the work directory,
# E2E_ONLY="case …" runs only the named cases.
# A scenario that needs more tools lists them in E2E_TOOLS after sourcing this file. One
# that needs another display than Xvfb names its starter in E2E_DISPLAY_STARTER; the
# starter sets E2E_DISPLAY_ENV (the client's display variables) and may set E2E_RUN_AS
# (a command prefix that runs the client and its session bus as another user).

set -euo pipefail

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${QUOLTA_BUILD_DIR:?QUOLTA_BUILD_DIR must name the build directory}"
E2E_CLIENT=${E2E_CLIENT:-$QUOLTA_BUILD_DIR/src/quolta-desktop-testkey}
E2E_FAKE_SERVICE=${E2E_FAKE_SERVICE:-$QUOLTA_BUILD_DIR/tests/fixtures/programs/fake_service}
E2E_CLOSE_WINDOW=${E2E_CLOSE_WINDOW:-$QUOLTA_BUILD_DIR/tests/fixtures/programs/close_window}
E2E_HOSTS=(app.quolta.app quolta.app cdn.quolta.app)
# An update feed address that nothing listens on, so no update check leaves the machine.
E2E_UNREACHABLE_FEED=https://127.0.0.1:9/x

E2E_PIDS=()
E2E_FAILURES=0
# Further tools a scenario needs; checked before any case starts.
E2E_TOOLS=()
E2E_DISPLAY_STARTER=e2e_start_display
E2E_DISPLAY_ENV=()
E2E_RUN_AS=()

e2e_say() { printf 'e2e: %s\n' "$*" >&2; }
e2e_die() {
  printf 'e2e: FAIL: %s\n' "$*" >&2
  exit 1
}

# ---------------------------------------------------------------------------------------
# Outside the namespaces
# ---------------------------------------------------------------------------------------

e2e_require() {
  local tool missing=()
  for tool in unshare mount ip openssl Xvfb xdotool dbus-daemon "$@"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  ((${#missing[@]} == 0)) || e2e_die "missing tools: ${missing[*]} (scripts/install-deps installs them)"
  [[ -x $E2E_FAKE_SERVICE ]] || e2e_die "fake service not built: $E2E_FAKE_SERVICE"
}

# The unshare command that gives a case private mount, network and process namespaces;
# the process namespace ends every process of the case when the case's shell exits.
e2e_unshare_command() {
  if [[ $(id -u) -eq 0 ]]; then
    echo "unshare --mount --net --pid --fork --kill-child --mount-proc"
  else
    echo "unshare -rmn --pid --fork --kill-child --mount-proc"
  fi
}

e2e_check_namespaces() {
  local output
  # shellcheck disable=SC2046
  if ! output=$($(e2e_unshare_command) sh -c 'mount --make-rprivate / && ip link set lo up' 2>&1); then
    e2e_die "cannot make a private mount + network namespace here, so this scenario cannot run: $output"
  fi
}

# A test CA and one server certificate for the service's hosts and 127.0.0.1.
e2e_make_certificates() {
  local dir=$1
  mkdir -p "$dir"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 \
    -subj "/CN=Quolta e2e test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>"$dir/openssl.log" || e2e_die "openssl could not make the test CA: $(cat "$dir/openssl.log")"
  local names="IP:127.0.0.1" host
  for host in "${E2E_HOSTS[@]}"; do names+=",DNS:$host"; done
  printf '%s\n' "subjectAltName=$names" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >"$dir/server.ext"
  openssl req "${ec[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=${E2E_HOSTS[0]}" \
    2>>"$dir/openssl.log" &&
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
      -days 30 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>>"$dir/openssl.log" ||
    e2e_die "openssl could not issue the server certificate: $(cat "$dir/openssl.log")"
}

# A display number that no other case or scenario uses. Cases cannot see each other's X
# servers (their own process and network namespaces), so Xvfb's own choice would give them
# all :0 and they would share its socket path, lock file and compiled keymap. The number
# is reserved by creating a directory atomically, and released when the scenario ends.
e2e_reserve_display() {
  local n
  for ((n = 50; n < 500; n++)); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    mkdir "/tmp/.quolta-e2e-display-$n" 2>/dev/null || continue
    echo "$n"
    return 0
  done
  e2e_die "no free X display number between 50 and 499"
}

# Runs every named case in a namespace of its own, side by side, and reports them.
e2e_run_cases() {
  local scenario=$1
  shift
  e2e_require "${E2E_TOOLS[@]}"
  e2e_check_namespaces
  E2E_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/quolta-e2e.XXXXXX")
  export E2E_ROOT
  e2e_make_certificates "$E2E_ROOT/pki"

  local started=$SECONDS name display displays=()
  declare -A pids
  for name in "$@"; do
    mkdir -p "$E2E_ROOT/$name"
    display=$(e2e_reserve_display)
    displays+=("$display")
    # shellcheck disable=SC2046
    E2E_DISPLAY_NUMBER=$display $(e2e_unshare_command) bash "$scenario" __e2e_case "$name" \
      >"$E2E_ROOT/$name/case.log" 2>&1 &
    pids[$name]=$!
  done

  local passed=0 failed=0 status
  for name in "$@"; do
    status=0
    wait "${pids[$name]}" || status=$?
    echo "---- $name (exit $status)"
    cat "$E2E_ROOT/$name/case.log"
    if ((status == 0)); then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      for log in stderr service.log xvfb.log; do
        [[ -s $E2E_ROOT/$name/$log ]] || continue
        echo "  -- $name/$log (last 40 lines)"
        tail -n 40 "$E2E_ROOT/$name/$log" | sed 's/^/  | /'
      done
    fi
  done
  for display in "${displays[@]}"; do rmdir "/tmp/.quolta-e2e-display-$display" 2>/dev/null || true; done
  echo "e2e: all cases took $((SECONDS - started)) s"
  echo "e2e: $passed passed, $failed failed"
  if ((failed == 0)) && [[ ${E2E_KEEP:-0} != 1 ]]; then
    rm -rf "$E2E_ROOT"
  else
    echo "e2e: work directory kept: $E2E_ROOT"
  fi
  ((failed == 0))
}

# Entry point of a scenario: `e2e_main "$@" -- case…`.
e2e_main() {
  local scenario
  scenario=$(readlink -f "$0")
  if [[ ${1:-} == __e2e_case ]]; then
    e2e_case "$2"
    return
  fi
  while (($#)) && [[ $1 != -- ]]; do shift; done
  shift || true
  (($#)) || e2e_die "no cases named"
  if [[ -n ${E2E_ONLY:-} ]]; then
    # shellcheck disable=SC2086
    set -- $E2E_ONLY
  fi
  e2e_run_cases "$scenario" "$@"
}

# ---------------------------------------------------------------------------------------
# Inside a case's namespace
# ---------------------------------------------------------------------------------------

e2e_case() {
  E2E_CASE=$1
  E2E_CASE_DIR=$E2E_ROOT/$E2E_CASE
  E2E_PKI=$E2E_ROOT/pki
  trap e2e_cleanup EXIT
  local started=$SECONDS
  e2e_setup_network
  "$E2E_DISPLAY_STARTER"
  e2e_start_session_bus
  "$E2E_CASE"
  e2e_say "$E2E_CASE: $((SECONDS - started)) s, $E2E_FAILURES failed check(s)"
  ((E2E_FAILURES == 0))
}

# Loopback with a second address (GLib resolves with AI_ADDRCONFIG, which finds no usable
# address with 127.0.0.1 alone), the service's names on 127.0.0.1, and the test CA trusted
# through the system bundle that GnuTLS reads (WebKitGTK and the updater alike).
e2e_setup_network() {
  mount --make-rprivate / || e2e_die "mount --make-rprivate / failed"
  ip link set lo up || e2e_die "cannot bring loopback up"
  ip addr add 192.0.2.1/32 dev lo || e2e_die "cannot add 192.0.2.1 to loopback"

  printf '%s\n' "127.0.0.1 localhost ${E2E_HOSTS[*]}" "::1 localhost" >"$E2E_CASE_DIR/hosts"
  mount --bind "$E2E_CASE_DIR/hosts" /etc/hosts || e2e_die "cannot bind-mount the hosts file"

  local bundle=/etc/ssl/certs/ca-certificates.crt
  [[ -f $bundle ]] || e2e_die "no CA bundle at $bundle (package ca-certificates)"
  cat "$bundle" "$E2E_PKI/ca.pem" >"$E2E_CASE_DIR/ca-certificates.crt"
  mount --bind "$E2E_CASE_DIR/ca-certificates.crt" "$bundle" || e2e_die "cannot bind-mount the CA bundle"
}

e2e_track() { E2E_PIDS+=("$1"); }

# Runs an X11 client tool with a time limit, trying again on a stall: a connection to the
# case's Xvfb has been seen to wait for its setup reply until another client connected.
e2e_x11() {
  local attempt output status
  for attempt in 1 2 3 4 5; do
    status=0
    output=$(timeout 10 "$@" 2>/dev/null) || status=$?
    if ((status == 0)); then
      printf '%s\n' "$output"
      return 0
    fi
    ((status == 124)) || return "$status"
    e2e_say "$E2E_CASE: $1 stalled; trying again"
  done
  return 1
}

# A stand-in xdg-open in $FAKE_BIN (put it first on the client's PATH) that appends each
# address it is given, one a line, to $OPENED.
e2e_make_fake_launcher() {
  FAKE_BIN=$E2E_CASE_DIR/bin
  OPENED=$E2E_CASE_DIR/opened
  mkdir -p "$FAKE_BIN"
  printf '%s\n' '#!/bin/sh' "printf '%s\\n' \"\$*\" >> '$OPENED'" >"$FAKE_BIN/xdg-open"
  chmod +x "$FAKE_BIN/xdg-open"
}

# The one way scenarios wait: runs COMMAND every 0.1 s until it succeeds or SECONDS have
# passed; its status is the last run's. With --while-client-runs it also gives up, after
# one last run, as soon as the client has ended.
e2e_wait_until() {
  local watch_client=0
  if [[ $1 == --while-client-runs ]]; then
    watch_client=1
    shift
  fi
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    if ((SECONDS >= deadline)) || { ((watch_client)) && ! e2e_client_running; }; then
      "$@"
      return
    fi
    sleep 0.1
  done
}

e2e_start_display() {
  local fd_file=$E2E_CASE_DIR/display
  : >"$fd_file"
  Xvfb ":${E2E_DISPLAY_NUMBER:?}" -displayfd 3 -nolisten tcp -noreset -screen 0 1400x1000x24 3>"$fd_file" \
    2>"$E2E_CASE_DIR/xvfb.log" &
  e2e_track $!
  e2e_wait_until 10 test -s "$fd_file" || e2e_die "Xvfb did not start: $(cat "$E2E_CASE_DIR/xvfb.log")"
  DISPLAY=:$(tr -d '\n' <"$fd_file")
  export DISPLAY
  E2E_DISPLAY_ENV=(DISPLAY="$DISPLAY")
}

# A throw-away user UID for a compositor that refuses root: an account inside the case's
# mount namespace only (buses and compositors look its name up), the case directory its own,
# and the build reached through a bind mount in the case (it may sit below a folder only its
# owner can enter, such as a clone in a 0700 temporary folder). Sets E2E_USER_BUILD_DIR and
# points E2E_CLIENT there.
e2e_throwaway_user() {
  local uid=$1 file
  for file in passwd group; do
    cp "/etc/$file" "$E2E_CASE_DIR/$file"
  done
  echo "quolta-e2e:x:$uid:$uid:Quolta e2e:$E2E_CASE_DIR/home:/usr/sbin/nologin" >>"$E2E_CASE_DIR/passwd"
  echo "quolta-e2e:x:$uid:" >>"$E2E_CASE_DIR/group"
  for file in passwd group; do
    mount --bind "$E2E_CASE_DIR/$file" "/etc/$file" || e2e_die "cannot bind-mount /etc/$file"
  done
  chmod 711 "$E2E_ROOT"
  chown "$uid:$uid" "$E2E_CASE_DIR"
  E2E_USER_BUILD_DIR=$E2E_CASE_DIR/build
  mkdir -p "$E2E_USER_BUILD_DIR"
  mount --bind "$QUOLTA_BUILD_DIR" "$E2E_USER_BUILD_DIR" || e2e_die "cannot bind-mount the build directory"
  E2E_CLIENT=$(e2e_user_build_path "$E2E_CLIENT")
}

# The name of the Wayland socket the case's compositor made in E2E_RUNTIME_DIR; sets
# E2E_WAYLAND_DISPLAY.
e2e_find_wayland_socket() {
  local socket
  for socket in "$E2E_RUNTIME_DIR"/wayland-*; do
    [[ -S $socket ]] || continue
    E2E_WAYLAND_DISPLAY=${socket##*/}
    return 0
  done
  return 1
}

# PATH, a program of the build, as the case's throw-away user reaches it.
e2e_user_build_path() { printf '%s' "${1/#"$QUOLTA_BUILD_DIR"/$E2E_USER_BUILD_DIR}"; }

e2e_start_session_bus() {
  local socket=$E2E_CASE_DIR/bus
  "${E2E_RUN_AS[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$socket" \
    >"$E2E_CASE_DIR/dbus.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 5 test -S "$socket" || e2e_die "dbus-daemon did not start: $(cat "$E2E_CASE_DIR/dbus.log")"
  E2E_BUS="unix:path=$socket"
}

# The fake service on 127.0.0.1:443 with the test certificate.
e2e_start_service() {
  E2E_RECORD=$E2E_CASE_DIR/requests.jsonl
  : >"$E2E_RECORD"
  "$E2E_FAKE_SERVICE" --port 443 --cert "$E2E_PKI/server.pem" --key "$E2E_PKI/server.key" \
    --record "$E2E_RECORD" "$@" >"$E2E_CASE_DIR/service.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 10 grep -q 'listening on' "$E2E_CASE_DIR/service.log" ||
    e2e_die "fake service did not start: $(cat "$E2E_CASE_DIR/service.log")"
}

# Starts a page server, COMMAND…, that prints "port N" once it listens on 127.0.0.1:N, and
# sets PAGES to its origin. Its standard output is kept in $E2E_PAGES_OUT, its standard
# error in pages.err.
e2e_start_pages() {
  E2E_PAGES_OUT=$E2E_CASE_DIR/pages.out
  "$@" >"$E2E_PAGES_OUT" 2>"$E2E_CASE_DIR/pages.err" &
  e2e_track $!
  e2e_wait_until 100 grep -q '^port [0-9]' "$E2E_PAGES_OUT" ||
    e2e_die "page server did not start: $(cat "$E2E_CASE_DIR/pages.err")"
  PAGES=http://127.0.0.1:$(awk '/^port [0-9]/ { print $2; exit }' "$E2E_PAGES_OUT")
}

# Starts the client with a clean environment: fresh home, data, cache and temporary
# directories, the case's display and bus, and the given VAR=value pairs; arguments after
# "--" are given to the client.
e2e_start_client() {
  [[ -x $E2E_CLIENT ]] || e2e_die "client not built: $E2E_CLIENT"
  local dir=$E2E_CASE_DIR vars=() args=()
  # VAR=value pairs, then optionally "--" and the client's own arguments.
  while (($#)) && [[ $1 != -- ]]; do vars+=("$1"); shift; done
  if (($#)); then shift; args=("$@"); fi
  mkdir -p "$dir/home" "$dir/data" "$dir/cache" "$dir/config" "$dir/tmp" "$dir/runtime"
  chmod 700 "$dir/runtime"
  ((${#E2E_RUN_AS[@]} == 0)) || chown "$E2E_RUN_AS_ID" "$dir/home" "$dir/data" "$dir/cache" "$dir/config" "$dir/tmp"
  E2E_STDERR=$dir/stderr
  # Emptied here, not only by the redirection below: that one happens in the background
  # job, after this function has returned, and a check made at once would read the
  # previous start's lines.
  : >"$dir/stdout"
  : >"$E2E_STDERR"
  "${E2E_RUN_AS[@]}" env -i PATH="/usr/local/bin:/usr/bin:/bin" LANG=C.UTF-8 \
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" \
    "${E2E_DISPLAY_ENV[@]}" DBUS_SESSION_BUS_ADDRESS="$E2E_BUS" NO_AT_BRIDGE=1 \
    "${vars[@]}" "$E2E_CLIENT" "${args[@]}" >"$dir/stdout" 2>"$E2E_STDERR" &
  E2E_CLIENT_PID=$!
  e2e_track "$E2E_CLIENT_PID"
  E2E_CLIENT_STARTED=$SECONDS
}

# Starts the client on PAGE (QUOLTA_START_URL) with the unreachable update feed; further
# arguments as for e2e_start_client.
e2e_start_client_on() {
  local page=$1
  shift
  e2e_start_client QUOLTA_START_URL="$page" QUOLTA_UPDATE_ENDPOINT="$E2E_UNREACHABLE_FEED" "$@"
}

# A wrapper that runs the client as the ordinary user UID (no capabilities, no groups),
# with the case's own folders made that user's; prints the wrapper's path, to be used as
# E2E_CLIENT. The user reaches the case's folders, and the display's socket as anyone can.
e2e_ordinary_user_client() {
  local uid=$1 wrapper=$E2E_CASE_DIR/as-user
  printf '%s\n' '#!/bin/sh' \
    "exec setpriv --reuid=$uid --regid=$uid --clear-groups --inh-caps=-all '$E2E_CLIENT' \"\$@\"" >"$wrapper"
  chmod +x "$wrapper"
  chmod 711 "$E2E_ROOT" "$E2E_CASE_DIR"
  mkdir -p "$E2E_CASE_DIR"/{home,data,cache,config,tmp,runtime}
  chown -R "$uid:$uid" "$E2E_CASE_DIR"/{home,data,cache,config,tmp,runtime}
  printf '%s\n' "$wrapper"
}

e2e_client_running() { kill -0 "$E2E_CLIENT_PID" 2>/dev/null; }
e2e_client_ended() { ! e2e_client_running; }

# Waits until the client's standard error has a line containing TEXT (fixed text).
e2e_wait_for_line() {
  local text=$1 limit=${2:-90}
  e2e_wait_until --while-client-runs "$limit" grep -qF -- "$text" "$E2E_STDERR" && return 0
  if e2e_client_running; then
    e2e_say "$E2E_CASE: no line within ${limit} s: $text"
  else
    e2e_say "$E2E_CASE: client ended while waiting for: $text"
  fi
  return 1
}

e2e_check() {
  local what=$1
  shift
  if "$@"; then
    e2e_say "$E2E_CASE: ok: $what"
  else
    e2e_say "$E2E_CASE: FAIL: $what"
    E2E_FAILURES=$((E2E_FAILURES + 1))
  fi
}

e2e_line_at() { echo "$((SECONDS - E2E_CLIENT_STARTED)) s"; }

e2e_expect_line() {
  local text=$1 limit=${2:-90}
  if e2e_wait_for_line "$text" "$limit"; then
    e2e_say "$E2E_CASE: ok: line after $(e2e_line_at): $text"
  else
    e2e_say "$E2E_CASE: FAIL: expected line: $text"
    E2E_FAILURES=$((E2E_FAILURES + 1))
  fi
}

e2e_expect_no_line() {
  local text=$1
  if grep -qF -- "$text" "$E2E_STDERR"; then
    e2e_say "$E2E_CASE: FAIL: unexpected line: $(grep -F -- "$text" "$E2E_STDERR" | head -n 1)"
    E2E_FAILURES=$((E2E_FAILURES + 1))
  else
    e2e_say "$E2E_CASE: ok: no line with: $text"
  fi
}

# Lines of the standard error that start with the hooks' prefix, in order.
e2e_hook_lines() { grep '^quolta e2e: ' "$E2E_STDERR" || true; }

# Requests the fake service recorded whose line contains every given fixed text.
e2e_recorded() {
  local lines
  lines=$(cat "$E2E_RECORD")
  local text
  for text in "$@"; do
    lines=$(grep -F -- "$text" <<<"$lines" || true)
  done
  printf '%s' "$lines"
}

e2e_expect_recorded() {
  local what=$1
  shift
  if [[ -n $(e2e_recorded "$@") ]]; then
    e2e_say "$E2E_CASE: ok: service received $what"
  else
    e2e_say "$E2E_CASE: FAIL: service did not receive $what; it recorded:"
    sed 's/^/    /' "$E2E_RECORD" >&2
    E2E_FAILURES=$((E2E_FAILURES + 1))
  fi
}

# Clicks at (X, Y) inside the client's window, as a user would; fails without a window.
e2e_click_at() {
  local window
  window=$(xdotool search --onlyvisible --name '^Quolta$' | head -n 1)
  [[ -n $window ]] || return 1
  xdotool mousemove --window "$window" "$1" "$2" click 1
}

# Closes the client's window as a user would and expects it to exit with status 0.
e2e_close_client() {
  local window
  if ! window=$(xdotool search --onlyvisible --name '^Quolta$' 2>/dev/null | head -n 1) || [[ -z $window ]]; then
    e2e_check "the client's window is there to close" false
    return
  fi
  # As the window manager does on the close button (xdotool's windowclose destroys the
  # X window instead, which GTK treats as a fatal X error).
  "$E2E_CLOSE_WINDOW" "$window" 2>/dev/null || true
  # The guard is for a hang: on a loaded machine the engine's processes take seconds to end.
  e2e_expect_client_exit_zero "after its window is closed" 30
}

# Waits up to SECONDS for the client to end and expects exit status 0; WHEN says after what.
e2e_expect_client_exit_zero() {
  local when=$1
  if ! e2e_wait_until "${2:-10}" e2e_client_ended; then
    e2e_check "the client exits $when" false
    return
  fi
  local status=0
  wait "$E2E_CLIENT_PID" || status=$?
  e2e_check "the client exits with status 0 $when (got $status)" test "$status" -eq 0
}

e2e_tracked_ended() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    kill -0 "$pid" 2>/dev/null && return 1
  done
  return 0
}

e2e_cleanup() {
  local pid i
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    kill -TERM "${E2E_PIDS[i]}" 2>/dev/null || true
  done
  e2e_wait_until 3 e2e_tracked_ended || true
  for pid in "${E2E_PIDS[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
}
