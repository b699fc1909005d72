#!/usr/bin/env bash
# The end-to-end harness itself, without the client: inside a case's namespace the service's
# names reach the fake service on 127.0.0.1:443, and its certificate verifies against the
# system CA bundle (which now holds the test CA) under the real host names.
source "$(dirname "$0")/lib/harness.sh"

tls_verifies() {
  local host=$1
  # -verify_return_error: fail on any certificate problem; default CA locations only.
  openssl s_client -connect "$host:443" -servername "$host" -verify_hostname "$host" \
    -verify_return_error -brief </dev/null >"$E2E_CASE_DIR/s_client.$host.log" 2>&1
}

names_resolve_to_loopback() {
  local host
  for host in "${E2E_HOSTS[@]}"; do
    [[ $(getent ahostsv4 "$host" | awk 'NR == 1 { print $1 }') == 127.0.0.1 ]] || return 1
  done
}

page_has() {
  local path=$1 text=$2
  printf 'GET %s HTTP/1.1\r\nHost: app.quolta.app\r\nConnection: close\r\n\r\n' "$path" |
    openssl s_client -connect app.quolta.app:443 -servername app.quolta.app -quiet \
      -verify_return_error 2>/dev/null | grep -qF -- "$text"
}

case_network() {
  e2e_start_service --mode auth --token t0k
  e2e_check "the service's names resolve to 127.0.0.1" names_resolve_to_loopback
  e2e_check "TLS to app.quolta.app verifies with the test CA" tls_verifies app.quolta.app
  e2e_check "TLS to cdn.quolta.app verifies with the test CA" tls_verifies cdn.quolta.app
  e2e_check "/app without a session redirects to the sign-in page" page_has /app "Location: /auth/login"
  e2e_check "the sign-in page is served" page_has /auth/login "Sign in to Quolta"
  e2e_expect_recorded "GET /app" '"method":"GET","path":"/app"'
  e2e_check "a display is running" eval "xdotool getdisplaygeometry >/dev/null"
}

e2e_main "$@" -- case_network
