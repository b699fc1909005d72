#!/usr/bin/env bash
# The AppDir on a distribution it was not built on: a Debian 13 (trixie) root made with
# debootstrap --variant=minbase from this machine's own package source, with nothing added
# but WebKitGTK 4.1 (libwebkit2gtk-4.1-0) and xvfb. The AppDir is installed into it and its
# AppRun started there under Xvfb on a loopback page: the window must show the page, and the
# first update check must get as far as the network (a refused connection), not stop at a
# library that cannot be loaded. Bubblewrap is taken out of the root, so the page is shown
# through the client's fallback to web content without a sandbox.
#
# The root is cached (QUOLTA_PORTABILITY_CACHE, default ~/.cache/quolta/portability) and used
# through an overlay, so later runs start in seconds; without a cache it is made from scratch.
# Runs as root (debootstrap, chroot, namespaces). The page server, xdotool, import and
# close_window run outside the root, in the same private network namespace.
set -euo pipefail
: "${QUOLTA_BUILD_DIR:?}"
build=$QUOLTA_BUILD_DIR
programs=$build/tests/fixtures/programs
suite=trixie
packages=(libwebkit2gtk-4.1-0 xvfb)
cache=${QUOLTA_PORTABILITY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quolta/portability}
started=$SECONDS

say() { printf 'portability: %s\n' "$*" >&2; }
die() {
  say "FAIL: $*"
  exit 1
}

[[ $(id -u) -eq 0 ]] || die "needs root (debootstrap, chroot, mounts)"
for tool in debootstrap unshare chroot mount xdotool import; do
  command -v "$tool" >/dev/null || die "missing: $tool (scripts/install-deps installs it)"
done
for program in page_server close_window; do
  [[ -x $programs/$program ]] || die "not built: $programs/$program"
done

# The first package source of this machine that is not a security archive, read from
# /etc/apt/sources.list and sources.list.d (one-line and deb822 forms).
package_source() {
  local file uri=""
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' "$file")
    [[ -n $uri ]] && break
  done
  if [[ -z $uri ]]; then
    for file in /etc/apt/sources.list.d/*.sources; do
      [[ -f $file ]] || continue
      uri=$(awk 'BEGIN { RS = ""; FS = "\n" }
        /(^|\n)Types:[^\n]*deb( |$|\n)/ && !/Suites:[^\n]*security/ {
          for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { split($i, f, /[ \t]+/); print f[2]; exit }
        }' "$file")
      [[ -n $uri ]] && break
    done
  fi
  [[ -n $uri ]] || die "no package source found in /etc/apt/sources.list or sources.list.d"
  printf '%s\n' "$uri"
}

# A minbase root with only the packages above, made once and kept.
prepare_root() {
  local root=$cache/$suite-root
  if [[ -f $cache/$suite-root.done ]]; then
    printf '%s\n' "$root"
    return
  fi
  local source
  source=$(package_source)
  rm -rf "$root"
  mkdir -p "$cache"
  say "making a $suite minbase root (package source from this machine's apt configuration)"
  debootstrap --variant=minbase "$suite" "$root" "$source" >"$cache/debootstrap.log" 2>&1 ||
    die "debootstrap failed: $(tail -n 5 "$cache/debootstrap.log")"
  say "installing ${packages[*]} into it"
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${packages[@]}" \
    >"$cache/apt.log" 2>&1 || die "apt-get install failed: $(tail -n 5 "$cache/apt.log")"
  chroot "$root" apt-get clean
  touch "$cache/$suite-root.done"
  printf '%s\n' "$root"
}

root_cache=$(prepare_root)
say "root ready after $((SECONDS - started)) s"

work=$(mktemp -d "${TMPDIR:-/tmp}/quolta-portability.XXXXXX")
cleanup() {
  if [[ ${E2E_KEEP:-} == 1 ]]; then say "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# The AppDir, as the AppImage would carry it.
appdir=$work/Quolta.AppDir
cmake --install "$build" --prefix "$appdir/usr" >"$work/install.log"
cmake --install "$build" --component appdir --prefix "$appdir" >>"$work/install.log"
ls "$appdir/usr/lib" >"$work/bundled"

# Everything else happens in private mount, network and process namespaces: the root is an
# overlay on the cached one, the network is a loopback of its own.
export root_cache work appdir programs
unshare --mount --net --pid --fork --kill-child --mount-proc bash -euo pipefail -c '
  failures=0
  check() {
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
  }
  mount --make-rprivate /
  ip link set lo up 2>/dev/null || true
  root=$work/root
  mkdir -p "$root" "$work/upper" "$work/overlay-work"
  mount -t overlay overlay -o "lowerdir=$root_cache,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t sysfs sysfs "$root/sys"
  mount -t tmpfs tmpfs "$root/tmp"
  mkdir -p "$root/opt"
  cp -a "$appdir" "$root/opt/Quolta.AppDir"

  # A host without bubblewrap (the Debian WebKitGTK package depends on it, other hosts may
  # lack it): the client must show its page without the sandbox instead of ending.
  rm -f "$root/usr/bin/bwrap"

  check "the client finds every library in the new root" \
    sh -c "! chroot \"$root\" ldd /opt/Quolta.AppDir/usr/bin/quolta-desktop | grep \"not found\""

  "$programs/page_server" >"$work/pages.log" 2>"$work/pages.err" &
  for _ in $(seq 100); do grep -q "^port " "$work/pages.log" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n "1s/^port //p" "$work/pages.log")
  [[ -n $port ]] || { echo "FAIL: page server did not start"; exit 1; }

  chroot "$root" Xvfb :7 -nolisten tcp -noreset -screen 0 1280x900x24 2>"$work/xvfb.log" &
  export DISPLAY=:7
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

  chroot "$root" env -i DISPLAY=:7 HOME=/tmp/home TMPDIR=/tmp XDG_RUNTIME_DIR=/tmp/run PATH=/usr/bin:/bin \
    QUOLTA_START_URL="http://127.0.0.1:$port/painted" QUOLTA_UPDATE_ENDPOINT=https://127.0.0.1:9/feed.json \
    sh -c "mkdir -p /tmp/home /tmp/run && chmod 700 /tmp/run && exec /opt/Quolta.AppDir/AppRun" \
    >"$work/client.out" 2>"$work/client.err" &
  client=$!

  window=
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name "^Quolta$" 2>/dev/null | head -n 1) && [[ -n $window ]] && break
    kill -0 $client 2>/dev/null || break
    sleep 0.1
  done
  check "the client shows its window" test -n "$window"
  for _ in $(seq 300); do grep -q "\"path\":\"/loaded\"" "$work/pages.log" && break; sleep 0.1; done
  check "the page loaded in the window (its load event reached the server)" grep -q "\"path\":\"/loaded\"" "$work/pages.log"
  # The page is a solid #1E6FD9: its colour in the middle of the window shows it painted.
  colour=
  for _ in $(seq 50); do
    import -window root "$work/screen.png" 2>/dev/null || true
    colour=$(convert "$work/screen.png" -crop 1x1+400+300 -format "%[hex:u]" info: 2>/dev/null || true)
    [[ $colour == 1E6FD9* ]] && break
    sleep 0.2
  done
  check "the window shows the page (colour $colour)" test "${colour:0:6}" = 1E6FD9

  for _ in $(seq 200); do grep -q "quolta-updater: check failed" "$work/client.err" && break; sleep 0.1; done
  line=$(grep -m1 "quolta-updater: check failed" "$work/client.err" || true)
  echo "update check: ${line:-<none>}"
  names_the_network() { grep -Eiq "connect|refused|resolv" <<<"$line"; }
  check "the first update check reaches the network" names_the_network
  check "the client says its web content runs without a sandbox" \
    grep -qxF "quolta: web content runs without a sandbox: cannot run /usr/bin/bwrap: No such file or directory" "$work/client.err"
  check "no library failed to load" sh -c "! grep -Eiq \"cannot open shared object|error while loading|undefined symbol|symbol lookup error\" \"$work/client.err\""

  if [[ -n $window ]]; then "$programs/close_window" "$window" || true; fi
  status=0
  for _ in $(seq 100); do kill -0 $client 2>/dev/null || break; sleep 0.1; done
  wait $client || status=$?
  check "the client exits with status 0 when its window is closed (got $status)" test "$status" -eq 0
  if ((failures > 0)); then
    echo "--- client stderr"; cat "$work/client.err"
  fi
  exit $((failures > 0))
' || {
  status=$?
  say "failed after $((SECONDS - started)) s (bundled: $(tr '\n' ' ' <"$work/bundled"))"
  exit "$status"
}
say "passed in $((SECONDS - started)) s (bundled: $(tr '\n' ' ' <"$work/bundled"))"
