# The update feed for the update scenarios: packages signed with the test key and published
# with the maker's own tool on the configured feed's host (served on loopback), and a copy of
# the client standing in for the installed AppImage. Sourced after harness.sh.

E2E_FAKE_FEED=${E2E_FAKE_FEED:-$QUOLTA_BUILD_DIR/tests/fixtures/programs/fake_feed}
E2E_RESTART_PROBE=${E2E_RESTART_PROBE:-$QUOLTA_BUILD_DIR/tests/fixtures/programs/restart_probe}
QUOLTA_SOURCE_DIR=${QUOLTA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
E2E_TEST_KEY=$QUOLTA_SOURCE_DIR/tests/fixtures/keys/test.key

# Publishes `package` as `version` on the feed's configured path with the maker's own tool,
# signed with the test key.
publish() {
  local package=$1 version=$2
  local root=$E2E_CASE_DIR/feed
  mkdir -p "$root/downloads"
  cp "$package" "$E2E_CASE_DIR/Quolta_${version}_x86_64.AppImage"
  "$QUOLTA_SOURCE_DIR/scripts/publish-update" "$version" "$E2E_TEST_KEY" "$root/downloads" \
    https://cdn.quolta.app/downloads "$E2E_CASE_DIR/Quolta_${version}_x86_64.AppImage" >/dev/null 2>&1 ||
    e2e_die "publish-update failed"
  E2E_FEED_RECORD=$E2E_CASE_DIR/feed-requests
  : >"$E2E_FEED_RECORD"
  "$E2E_FAKE_FEED" --port 443 --cert "$E2E_PKI/server.pem" --key "$E2E_PKI/server.key" \
    --root "$root" --record "$E2E_FEED_RECORD" >"$E2E_CASE_DIR/feed.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 10 grep -q 'listening on' "$E2E_CASE_DIR/feed.log" ||
    e2e_die "fake feed did not start: $(cat "$E2E_CASE_DIR/feed.log")"
}

# A copy of the client standing in for the installed AppImage.
install_appimage() {
  E2E_APPIMAGE=$E2E_CASE_DIR/apps/Quolta.AppImage
  mkdir -p "$E2E_CASE_DIR/apps"
  cp "$QUOLTA_BUILD_DIR/src/quolta-desktop-testkey" "$E2E_APPIMAGE"
  chmod 0751 "$E2E_APPIMAGE"
  E2E_CLIENT=$E2E_APPIMAGE
}
