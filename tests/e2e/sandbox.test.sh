#!/usr/bin/env bash
# Web content in the engine's bubblewrap sandbox: the web process runs in mount and network
# namespaces of its own and cannot see the user's files, nor other programs' caches (it sees
# the client's own cache folder for its processes and nothing else of the cache folder); a page still reads a file the user
# picks in the file chooser; where bubblewrap cannot run, the client says so in one line,
# shows its page without the sandbox and ends normally; and an ordinary user (not root) gets
# the sandbox too.
#
# Each case has its own namespace, display and session bus (tests/e2e/lib/harness.sh); the
# pages come from a small Python server on 127.0.0.1 that records what it receives.
source "$(dirname "$0")/lib/harness.sh"
E2E_TOOLS=(python3 bwrap xdg-dbus-proxy setpriv)

NO_SANDBOX_LINE='quolta: web content runs without a sandbox: '
# An ordinary user's ids for the case that does not run as root.
USER_ID=65534

# Starts the page server. Sets PAGES; every request is a line "METHOD PATH" in $RECORD and
# the body of a POST to /upload is kept in $E2E_CASE_DIR/uploaded.
start_pages() {
  RECORD=$E2E_CASE_DIR/record
  : >"$RECORD"
  cat >"$E2E_CASE_DIR/pages.py" <<'PY'
import http.server, sys
record, uploaded = sys.argv[1], sys.argv[2]
PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Sandbox page</title>
<script>addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));</script></head>
<body><h1>Sandbox page</h1></body></html>"""
# A file input over the whole page: a click anywhere opens the file chooser, and the chosen
# file's bytes are read with FileReader and sent back, as a bookmark import does.
PICK = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Pick a file</title>
<style>input { position: fixed; inset: 0; width: 100%; height: 100%; }</style>
<script>
addEventListener('load', () => {
  fetch('/loaded', {cache: 'no-store'});
  document.getElementById('pick').addEventListener('change', (event) => {
    const reader = new FileReader();
    reader.onload = () => fetch('/upload', {method: 'POST', body: reader.result});
    reader.onerror = () => fetch('/read-failed?' + encodeURIComponent(String(reader.error)));
    reader.readAsArrayBuffer(event.target.files[0]);
  });
});
</script></head><body><input type="file" id="pick"></body></html>"""
class Handler(http.server.BaseHTTPRequestHandler):
    def note(self):
        with open(record, 'a') as out:
            out.write(f'{self.command} {self.path}\n')
    def reply(self, status, body=b'', kind='text/html; charset=utf-8'):
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Cache-Control', 'no-store')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        self.note()
        pages = {'/': PAGE, '/pick': PICK}
        if self.path in pages:
            self.reply(200, pages[self.path].encode())
        else:
            self.reply(204)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        if self.path == '/upload':
            with open(uploaded, 'wb') as out:
                out.write(body)
        self.note()
        self.reply(204)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(f'port {server.server_address[1]}', flush=True)
server.serve_forever()
PY
  e2e_start_pages python3 "$E2E_CASE_DIR/pages.py" "$RECORD" "$E2E_CASE_DIR/uploaded"
}

expect_loaded() {
  if e2e_wait_until --while-client-runs 60 grep -qx "GET /loaded" "$RECORD"; then
    e2e_say "$E2E_CASE: ok: $1"
  else
    e2e_check "$1" false
  fi
}

# The client's web process (the engine's WebKitWebProcess under it); sets WEB_PROCESS.
find_web_process() {
  e2e_wait_until 30 eval 'WEB_PROCESS=$(pgrep -f "^/usr/lib/.*/WebKitWebProcess " | head -n 1); [[ -n $WEB_PROCESS ]]' ||
    e2e_die "no web process found"
}

# Whether PID runs in namespace KIND (mnt, net, …) other than the client's.
in_other_namespace() { [[ $(readlink "/proc/$1/ns/$2") != "$(readlink "/proc/$E2E_CLIENT_PID/ns/$2")" ]]; }

# Whether PATH can be seen from the root of process PID.
visible_from() { [[ -e /proc/$1/root$2 ]]; }

# The web process in namespaces of its own, the planted files out of its sight, and the
# client's cache folder for web processes in it.
expect_confined() {
  local secret
  find_web_process
  e2e_check "the web process runs in a mount namespace of its own" in_other_namespace "$WEB_PROCESS" mnt
  e2e_check "the web process runs in a network namespace of its own" in_other_namespace "$WEB_PROCESS" net
  for secret in "${SECRETS[@]}"; do
    e2e_check "the planted $secret is there for the client" test -e "/proc/$E2E_CLIENT_PID/root$secret"
    e2e_check "the planted $secret cannot be seen from the web process" eval "! visible_from $WEB_PROCESS '$secret'"
  done
  e2e_check "the web process sees its own cache folder" \
    visible_from "$WEB_PROCESS" "$E2E_CASE_DIR/cache/com.quolta.desktop/web-process"
}

# A key in the home folder and another program's token in the cache folder; sets SECRETS.
plant_secret() {
  SECRETS=("$E2E_CASE_DIR/home/.ssh/id_test" "$E2E_CASE_DIR/cache/otherapp/token")
  local secret
  for secret in "${SECRETS[@]}"; do
    mkdir -p "$(dirname "$secret")"
    printf 'not a real secret\n' >"$secret"
  done
}

# The client's window once it is visible; sets WINDOW.
find_window() {
  e2e_wait_until --while-client-runs 60 eval \
    'WINDOW=$(e2e_x11 xdotool search --all --onlyvisible --pid "$E2E_CLIENT_PID" --name "^Quolta$" | head -n 1); [[ -n $WINDOW ]]' ||
    e2e_die "the client showed no window"
}

# A visible window of the client's other than the main one (a dialog); sets DIALOG.
find_dialog() {
  e2e_wait_until --while-client-runs 30 eval \
    'DIALOG=$(e2e_x11 xdotool search --all --onlyvisible --pid "$E2E_CLIENT_PID" --name "." | grep -vx "$WINDOW" | head -n 1); [[ -n $DIALOG ]]'
}

# ---------------------------------------------------------------------------------------

case_confined() {
  plant_secret
  start_pages
  e2e_start_client_on "$PAGES/"
  expect_loaded "the page loads inside the sandbox"
  e2e_expect_no_line "$NO_SANDBOX_LINE"
  expect_confined
  e2e_close_client
}

case_upload() {
  local chosen=$E2E_CASE_DIR/home/Documents/bookmarks.html
  mkdir -p "$(dirname "$chosen")"
  head -c 3000 /dev/urandom >"$chosen"
  start_pages
  e2e_start_client_on "$PAGES/pick"
  expect_loaded "the page with the file input loads"
  find_window
  find_web_process
  e2e_check "the chosen file cannot be seen from the web process" eval "! visible_from $WEB_PROCESS '$chosen'"

  e2e_x11 xdotool mousemove --window "$WINDOW" 300 300 click 1 >/dev/null
  find_dialog || e2e_die "the file chooser did not open"
  # On a loaded machine the chooser can miss the first keys (its location entry not open
  # yet); while it is still open, the file is named again.
  local attempt
  dialog_open() { e2e_x11 xdotool search --onlyvisible --pid "$E2E_CLIENT_PID" --name "." | grep -qvx "$WINDOW"; }
  for attempt in 1 2 3; do
    ((attempt == 1)) || dialog_open || break
    e2e_x11 xdotool windowfocus --sync "$DIALOG" >/dev/null || true
    e2e_x11 xdotool key --delay 120 ctrl+l >/dev/null
    e2e_x11 xdotool key --delay 60 ctrl+a >/dev/null
    e2e_x11 xdotool type --delay 60 "$chosen" >/dev/null
    e2e_x11 xdotool key --delay 120 Return >/dev/null
    e2e_wait_until --while-client-runs 20 eval \
      'grep -qx "POST /upload" "$RECORD" || ! dialog_open' ||
      true
    grep -qx "POST /upload" "$RECORD" && break
  done

  if e2e_wait_until --while-client-runs 30 grep -qx "POST /upload" "$RECORD"; then
    e2e_check "the page read every byte of the chosen file" cmp -s "$chosen" "$E2E_CASE_DIR/uploaded"
  else
    e2e_check "the page read the chosen file (the server recorded: $(tr '\n' ' ' <"$RECORD"))" false
  fi
  e2e_close_client
}

# Bubblewrap made unusable in this case's mount namespace only: a stand-in that fails as
# bubblewrap does where namespaces are refused, and then a D-Bus proxy that cannot be run.
# Either would make the engine end the program before its window; the client runs on.
case_fallback() {
  local refusing=$E2E_CASE_DIR/refusing-bwrap
  printf '%s\n' '#!/bin/sh' 'echo "bwrap: Creating new namespace failed: Operation not permitted" >&2' 'exit 1' >"$refusing"
  chmod +x "$refusing"
  mount --bind "$refusing" /usr/bin/bwrap || e2e_die "cannot bind-mount over /usr/bin/bwrap"
  start_pages
  e2e_start_client_on "$PAGES/"
  e2e_expect_line "${NO_SANDBOX_LINE}a trial run of /usr/bin/bwrap failed (exit status 1): bwrap: Creating new namespace failed: Operation not permitted"
  expect_loaded "the page loads without the sandbox"
  e2e_check "the line is written once" test "$(grep -cF "$NO_SANDBOX_LINE" "$E2E_STDERR")" -eq 1
  find_web_process
  e2e_check "the web process shares the client's mount namespace" eval "! in_other_namespace $WEB_PROCESS mnt"
  e2e_close_client

  umount /usr/bin/bwrap
  : >"$E2E_CASE_DIR/not-a-program"
  mount --bind "$E2E_CASE_DIR/not-a-program" /usr/bin/xdg-dbus-proxy || e2e_die "cannot bind-mount over the proxy"
  : >"$RECORD"
  e2e_start_client_on "$PAGES/"
  e2e_expect_line "${NO_SANDBOX_LINE}cannot run /usr/bin/xdg-dbus-proxy: Permission denied"
  expect_loaded "the page loads without the sandbox when the proxy cannot run"
  e2e_close_client
}

# The client as an ordinary user: bubblewrap then needs unprivileged user namespaces, which
# the trial run finds out like the engine would.
case_ordinary_user() {
  plant_secret
  start_pages
  local client=$E2E_CLIENT
  E2E_CLIENT=$(e2e_ordinary_user_client "$USER_ID")
  e2e_start_client_on "$PAGES/"
  E2E_CLIENT=$client
  expect_loaded "the page loads for an ordinary user"
  e2e_check "the client runs as the ordinary user" test "$(stat -c %u "/proc/$E2E_CLIENT_PID")" -eq "$USER_ID"
  e2e_expect_no_line "$NO_SANDBOX_LINE"
  expect_confined
  e2e_close_client
}

e2e_main "$@" -- case_confined case_upload case_fallback case_ordinary_user
