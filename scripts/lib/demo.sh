# The demo's stand-in for the service: the static pages in demo/ served on the loopback
# address by Python's built-in HTTP server. scripts/run-client --demo, scripts/make-screenshot
# and the demo's end-to-end scenario all start it through demo_start_server.

DEMO_PAGES_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../demo" && pwd)

# Starts the server on a free port of 127.0.0.1, logging its requests to LOG (one line per
# request, as the server writes them). Sets DEMO_SERVER_PID and DEMO_URL (the first page);
# returns 1, with the server's words on standard error, when it does not come up.
demo_start_server() {
  local log=$1 announce
  announce=$(mktemp "${TMPDIR:-/tmp}/quolta-demo-server.XXXXXX")
  # -u: the line announcing the port must not wait in a buffer.
  python3 -u -m http.server --bind 127.0.0.1 --directory "$DEMO_PAGES_DIR" 0 >"$announce" 2>"$log" &
  DEMO_SERVER_PID=$!
  local i port=""
  for ((i = 0; i < 100; i++)); do
    port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$announce")
    [[ -n $port ]] && break
    kill -0 "$DEMO_SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$announce"
  if [[ -z $port ]]; then
    echo "demo: the page server did not start:" >&2
    cat "$log" >&2
    kill "$DEMO_SERVER_PID" 2>/dev/null || true
    return 1
  fi
  DEMO_URL=http://127.0.0.1:$port/
}

demo_stop_server() {
  [[ -n ${DEMO_SERVER_PID:-} ]] || return 0
  kill "$DEMO_SERVER_PID" 2>/dev/null || true
  wait "$DEMO_SERVER_PID" 2>/dev/null || true
  DEMO_SERVER_PID=
}

# True once the server LOG has a request for PATH (e.g. /style.css).
demo_requested() {
  grep -qF "\"GET $2 HTTP/" "$1"
}

# Runs CLIENT [ARGS…] on the demo pages, the server logging to LOG, and stops the server
# once the client has ended; returns the client's exit status. Ctrl+C in a terminal reaches
# the client, which ends, and this shell, whose EXIT trap (set here, replacing the shell's
# own) then stops the server: a server started in the background of a script ignores SIGINT.
demo_run() {
  local log=$1 client=$2
  shift 2
  trap demo_stop_server EXIT
  demo_start_server "$log" || return 1
  echo "demo: the pages of demo/ at $DEMO_URL; close the window or press Ctrl+C to end"
  local status=0
  QUOLTA_START_URL=$DEMO_URL "$client" "$@" || status=$?
  demo_stop_server
  return "$status"
}
