# The navigation scenarios' page server (tests/fixtures/programs/nav_pages) and its
# reports, shared by navigation.test.sh and new_window.test.sh. Source after harness.sh.

NAV_PAGES=$QUOLTA_BUILD_DIR/tests/fixtures/programs/nav_pages
[[ -x $NAV_PAGES ]] || e2e_die "page server not built: $NAV_PAGES"

# Starts the page server (add --https to serve the service's names on 443 as well) and
# sets PAGES_PORT to its plain HTTP port on 127.0.0.1 and PAGES to its address.
start_pages() {
  REPORTS=$E2E_CASE_DIR/reports.jsonl
  : >"$REPORTS"
  local https=()
  [[ ${1:-} == --https ]] && https=(--https-port 443 --cert "$E2E_PKI/server.pem" --key "$E2E_PKI/server.key")
  "$NAV_PAGES" --record "$REPORTS" "${https[@]}" >"$E2E_CASE_DIR/pages.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 10 grep -q '^listening' "$E2E_CASE_DIR/pages.log" ||
    e2e_die "page server did not start: $(cat "$E2E_CASE_DIR/pages.log")"
  PAGES_PORT=$(awk '/^http port/ { print $3 }' "$E2E_CASE_DIR/pages.log")
  PAGES=http://127.0.0.1:$PAGES_PORT
}

# True when one report line contains every given fixed text.
report_has() {
  local lines text
  lines=$(cat "$REPORTS")
  for text in "$@"; do
    lines=$(grep -F -- "$text" <<<"$lines" || true)
  done
  [[ -n $lines ]]
}
