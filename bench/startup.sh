#!/usr/bin/env bash
# Runs bench_startup where the client can reach nothing but this machine's loopback: private
# mount, network and process namespaces, loopback up (with a documentation-range address,
# as GLib's resolver needs one besides 127.0.0.1), a hosts file that sends the service's
# names to 127.0.0.1, and a virtual display. Needs root (or unprivileged user namespaces).
# Usage: bench/startup.sh BUILD-DIR [--http] [RUNS [EARLIER-CLIENT]]    (BUILD-DIR configured with
# -DQUOLTA_BUILD_BENCH=ON -DQUOLTA_BUILD_TESTS=ON; --http: the page without TLS; EARLIER-CLIENT:
# another build of the client to compare with)
set -euo pipefail
build=$(cd "${1:?usage: bench/startup.sh BUILD-DIR [--http] [RUNS [EARLIER-CLIENT]]}" && pwd)
shift
bench=$build/bench/bench_startup
[[ -x $bench ]] || { echo "not built: $bench" >&2; exit 1; }
if [[ $(id -u) -eq 0 ]]; then
  unshare=(unshare --mount --net --pid --fork --kill-child --mount-proc)
else
  unshare=(unshare -rmn --pid --fork --kill-child --mount-proc)
fi
exec "${unshare[@]}" bash -euo pipefail -c '
  bench=$1
  shift
  mount --make-rprivate /
  ip link set lo up
  ip addr add 192.0.2.1/32 dev lo
  hosts=$(mktemp)
  printf "%s\n" "127.0.0.1 localhost app.quolta.app quolta.app cdn.quolta.app" "::1 localhost" >"$hosts"
  mount --bind "$hosts" /etc/hosts
  # A display of our own (xvfb-run waits for a signal that may not cross the namespace), its
  # socket in a folder of our own: the sandboxed web process reaches the display through that
  # file only, which another display started meanwhile on the machine could otherwise replace.
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  display=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1600x1200x24 3>"$display" 2>/dev/null &
  for ((i = 0; i < 100; i++)); do [[ -s $display ]] && break; sleep 0.1; done
  [[ -s $display ]] || { echo "Xvfb did not start" >&2; exit 1; }
  DISPLAY=:$(tr -d "\n" <"$display") "$bench" "$@"
' startup "$bench" "$@"
