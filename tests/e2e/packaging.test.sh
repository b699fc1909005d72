#!/usr/bin/env bash
# Desktop integration and packages: the staged install, the desktop entry and metainfo, the
# AppDir, and the .deb and .rpm with their package-format markers and the distributions'
# checkers; the .deb is installed on this machine, its client started and closed.
source "$(dirname "$0")/lib/harness.sh"
: "${QUOLTA_SOURCE_DIR:?}"
E2E_TOOLS+=(cpack dpkg-deb rpm rpm2cpio cpio lintian rpmlint desktop-file-validate appstreamcli readelf)

build=$QUOLTA_BUILD_DIR
check() { e2e_check "$@"; }
marker() { grep -ao '__QUOLTA_PACKAGE_FORMAT_[A-Z][A-Z][A-Z]' "$1" | head -n 1 | cut -c25-; }

case_installed_files() {
  local work=$E2E_CASE_DIR
  # Staged install.
  DESTDIR=$work/stage cmake --install "$build" >/dev/null
  prefix=$work/stage/usr/local
  for file in bin/quolta-desktop share/applications/com.quolta.desktop.desktop \
    share/metainfo/com.quolta.desktop.metainfo.xml share/icons/hicolor/32x32/apps/com.quolta.desktop.png \
    share/icons/hicolor/128x128/apps/com.quolta.desktop.png share/icons/hicolor/256x256/apps/com.quolta.desktop.png; do
    check "installed $file" test -s "$prefix/$file"
  done
  check "the 256x256 icon is 256 pixels wide" sh -c "file '$prefix/share/icons/hicolor/256x256/apps/com.quolta.desktop.png' | grep -q '256 x 256'"
  check "the desktop entry validates" desktop-file-validate "$prefix/share/applications/com.quolta.desktop.desktop"
  check "the metainfo validates" appstreamcli validate --no-net "$prefix/share/metainfo/com.quolta.desktop.metainfo.xml"

  # AppDir.
  appdir=$work/Quolta.AppDir
  cmake --install "$build" --prefix "$appdir/usr" >/dev/null
  cmake --install "$build" --component appdir --prefix "$appdir" >/dev/null
  for file in AppRun com.quolta.desktop.desktop com.quolta.desktop.png usr/bin/quolta-desktop \
      usr/share/locale/de/LC_MESSAGES/quolta-desktop.mo usr/share/locale/fr/LC_MESSAGES/quolta-desktop.mo; do
    check "AppDir has $file" test -e "$appdir/$file"
  done
  check "the AppDir's executable carries the APP marker" test "$(marker "$appdir/usr/bin/quolta-desktop")" = APP
  check "AppRun adds nothing to the environment" sh -c "! grep -Eq '^[^#]*(export|LD_LIBRARY_PATH|LD_PRELOAD)' '$appdir/AppRun'"
  # What a host with WebKitGTK 4.1 may lack travels in usr/lib; the host's stack does not.
  check "the AppDir carries libarchive" sh -c "ls '$appdir/usr/lib' | grep -q '^libarchive\.so\.'"
  check "the AppDir carries nothing of the host's stack" \
    sh -c "! ls '$appdir/usr/lib' | grep -Eq '^lib(c|m|stdc\+\+|gcc_s|gtk-3|glib-2\.0|gio-2\.0|soup-3\.0|webkit2gtk-4\.1|xml2|z)\.so'"
  check "the executable finds them through its RPATH" \
    sh -c "readelf -d '$appdir/usr/bin/quolta-desktop' | grep -q 'RPATH.*\[\$ORIGIN/../lib\]'"
  check "the AppDir's executable finds every library" sh -c "! ldd '$appdir/usr/bin/quolta-desktop' | grep -q 'not found'"

}

case_packages() {
  local work=$E2E_CASE_DIR
  (cd "$build" && cpack -G "DEB;RPM" >"$work/cpack.log" 2>&1) || e2e_die "cpack failed: $(cat "$work/cpack.log")"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  deb=$(ls "$build"/quolta-desktop_"$version"_amd64.deb)
  rpm=$(ls "$build"/quolta-desktop-"$version"-*.x86_64.rpm)
  mkdir -p "$work/deb" "$work/rpm"
  dpkg-deb -x "$deb" "$work/deb"
  (cd "$work/rpm" && rpm2cpio "$rpm" | cpio -idm --quiet)
  check "the .deb's executable carries the DEB marker" test "$(marker "$work/deb/usr/bin/quolta-desktop")" = DEB
  check "the .rpm's executable carries the RPM marker" test "$(marker "$work/rpm/usr/bin/quolta-desktop")" = RPM
  check "the build's own executable still carries APP" test "$(marker "$build/src/quolta-desktop")" = APP
  check "the .deb depends on WebKitGTK" sh -c "dpkg-deb -f '$deb' Depends | grep -q libwebkit2gtk-4.1-0"
  check "the .rpm requires WebKitGTK" sh -c "rpm -qpR '$rpm' 2>/dev/null | grep -q 'libwebkit2gtk-4.1.so.0'"
  # The updater's HTTP is libsoup's (WebKitGTK's own), libsodium and fmt are inside the
  # executable, libarchive is linked and the packages depend on it.
  check "the client links neither libcurl, libsodium nor libfmt" \
    sh -c "! readelf -d '$build/src/quolta-desktop' | grep -Eq 'NEEDED.*(libcurl|libsodium|libfmt)'"
  for library in libarchive libsoup-3.0; do
    check "the .deb depends on $library" sh -c "dpkg-deb -f '$deb' Depends | grep -q '$library'"
    check "the .rpm requires $library" sh -c "rpm -qpR '$rpm' 2>/dev/null | grep -q '^$library\.so\.'"
  done
  # The programs the web engine's sandbox spawns.
  for program in bubblewrap xdg-dbus-proxy; do
    check "the .deb depends on $program" sh -c "dpkg-deb -f '$deb' Depends | grep -Eq '(^|, )$program(,|$)'"
    check "the .rpm requires $program" sh -c "rpm -qpR '$rpm' 2>/dev/null | grep -qx '$program'"
  done

  # The manual page, the copyright file and the changelog, in both packages.
  doc=usr/share/doc/quolta-desktop
  for file in usr/share/man/man1/quolta-desktop.1.gz $doc/copyright $doc/changelog.gz; do
    check "the .deb has /$file" test -s "$work/deb/$file"
  done
  for lang in de fr; do
    check "the .deb has the $lang catalog" test -s "$work/deb/usr/share/locale/$lang/LC_MESSAGES/quolta-desktop.mo"
    check "the .rpm has the $lang catalog" test -s "$work/rpm/usr/share/locale/$lang/LC_MESSAGES/quolta-desktop.mo"
  done
  check "the .rpm has the manual page" sh -c "ls '$work/rpm/usr/share/man/man1/' | grep -q '^quolta-desktop\.1'"
  check "the .rpm has the copyright file" test -s "$work/rpm/$doc/copyright"
  check "the .rpm has a changelog for $version" sh -c "rpm -qp --changelog '$rpm' 2>/dev/null | grep -q -- '- $version-[0-9]*\$'"
  manual=$(LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings -l "$work/deb/usr/share/man/man1/quolta-desktop.1.gz" 2>"$work/man.err" || true)
  check "the manual page formats without warnings" test ! -s "$work/man.err"
  check "the manual page names the program" grep -q '^NAME' <<<"$manual"
  # The README's table of environment variables is the manual page's ENVIRONMENT section.
  readme_variables=$(sed -n '/^### Environment variables/,/^#/p' "$QUOLTA_SOURCE_DIR/README.md" |
    grep '^| `' | cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`' | sort -u)
  check "the README's table names environment variables" test -n "$readme_variables"
  while read -r variable; do
    check "the manual page has $variable" grep -qwF -- "$variable" <<<"$manual"
  done <<<"$readme_variables"

  # One version everywhere: the build, the packages, the changelog's newest entry and the
  # metainfo's newest release.
  metainfo=$QUOLTA_SOURCE_DIR/packaging/com.quolta.desktop.metainfo.xml
  check "the .deb's version is $version" test "$(dpkg-deb -f "$deb" Version)" = "$version"
  check "the changelog's newest entry is $version" \
    test "$(sed -n '1s/^quolta-desktop (\([^)]*\)).*/\1/p' "$QUOLTA_SOURCE_DIR/packaging/changelog")" = "$version"
  check "the metainfo's newest release is $version, with notes" \
    sh -c "grep -A2 -m1 '<release ' '$metainfo' | grep -q 'version=\"$version\"' && grep -A2 -m1 '<release ' '$metainfo' | grep -q '<description>'"
  check "the metainfo has a screenshot" grep -q '<screenshot type="default">' "$metainfo"

  # The distributions' package checkers find no errors.
  lintian_status=0
  lintian --fail-on error --info "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
  sed 's/^/  lintian: /' "$work/lintian.log"
  check "lintian reports no errors on the .deb" test "$lintian_status" -eq 0
  rpmlint_status=0
  rpmlint -c "$QUOLTA_SOURCE_DIR/packaging/rpmlint.toml" "$rpm" >"$work/rpmlint.log" 2>&1 || rpmlint_status=$?
  sed 's/^/  rpmlint: /' "$work/rpmlint.log"
  check "rpmlint reports no errors on the .rpm" test "$rpmlint_status" -eq 0

  # Install the .deb, start the installed client and close its window.
  trap 'dpkg -r quolta-desktop >/dev/null 2>&1 || true; e2e_cleanup' EXIT
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; e2e_die "dpkg -i failed"; }
  check "the installed client carries the DEB marker" test "$(marker /usr/bin/quolta-desktop)" = DEB
  E2E_CLIENT=/usr/bin/quolta-desktop e2e_start_client QUOLTA_START_URL=about:blank \
    QUOLTA_UPDATE_ENDPOINT=https://127.0.0.1:9/feed.json
  check "the installed client shows its window" e2e_wait_until --while-client-runs 30 installed_window_shown
  e2e_close_client
}

installed_window_shown() { xdotool search --onlyvisible --pid "$E2E_CLIENT_PID" --name '^Quolta$' >/dev/null 2>&1; }

e2e_main "$@" -- case_installed_files case_packages
