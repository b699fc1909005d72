#!/usr/bin/env bash
# scripts/make-screenshot on this build's client: a PNG of the window's first size
# (1200x800) that shows a drawn page, not an empty window.
#   make_screenshot.test.sh SOURCE_DIR CLIENT WORK_DIR
set -euo pipefail
source_dir=$1 client=$2 work=$3
out=$work/screenshot-test.png
rm -f "$out"
bash "$source_dir/scripts/make-screenshot" --client "$client" "$out"

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
check "the screenshot is a non-empty file" test -s "$out"
check "the screenshot is a PNG" sh -c "file -b '$out' | grep -q '^PNG image data'"
size=$(identify -format '%wx%h' "$out" 2>/dev/null || true)
check "the screenshot is 1200x800 (got $size)" test "$size" = 1200x800
# The demo's first page has text, cards and a coloured mark: many colours. An empty or
# one-colour window (a page not drawn) has a handful.
colours=$(identify -format '%k' "$out" 2>/dev/null || echo 0)
check "the screenshot shows a drawn page ($colours colours)" test "$colours" -gt 50
((failures == 0))
