#!/usr/bin/env bash
# tools/make_manpage.py on small READMEs: what roff would misread is escaped, every table
# row and list item arrives, the page formats without warnings, and a README without the
# sections is refused with a clear message.
#   make_manpage.test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2/make_manpage_test
rm -rf "$work"
mkdir -p "$work"
tool=$source_dir/tools/make_manpage.py
template=$source_dir/packaging/quolta-desktop.1.in
changelog=$source_dir/packaging/changelog

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

cat >"$work/README.md" <<'README'
# Example

## Running

#### Environment variables

| variable | effect |
| --- | --- |
| `SOME-VAR` | a value with a back\slash and a hyphen-minus |
| `A`, `B` | `x \| y` as one cell |
| `DOT` | .starts with a period… and ends — here |

### Files

- `~/.x/` — a folder
  that goes on over two lines
- a plain item without a dash

## Next
README

python3 "$tool" "$work/README.md" "$template" "$changelog" 7 "$work/page.1" "$work/rpm-changelog"
page=$(cat "$work/page.1")
check "code is bold and its hyphen a minus sign" grep -qF '\fBSOME\-VAR\fR' <<<"$page"
check "a backslash is printed, not read as an escape" grep -qF 'back\eslash' <<<"$page"
check "an escaped pipe stays in its cell" grep -qF '\fBx | y\fR' <<<"$page"
check "several variables in one row" grep -qF '\fBA\fR, \fBB\fR' <<<"$page"
check "a line starting with a period is not a request" grep -qF '\&.starts with a period... and ends \(em here' <<<"$page"
check "a sentence gets its capital and full stop" grep -qxF 'A folder that goes on over two lines.' <<<"$page"
check "an item without a dash is a plain paragraph" grep -qxF 'A plain item without a dash.' <<<"$page"
check "the version and date come from the changelog" grep -q '^\.TH QUOLTA-DESKTOP 1 "[0-9-]*" "Quolta Desktop [0-9.]*"' <<<"$page"
check "the RPM changelog names version and release" grep -q '^\* ... ... [0-9][0-9] [0-9]\{4\} .* - [0-9.]*-7$' "$work/rpm-changelog"
check "the RPM changelog keeps a wrapped item whole" \
  grep -qxF -- '- Shows the Quolta web app in its own window and keeps you signed in between runs.' "$work/rpm-changelog"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$work/page.1" 2>&1 >/dev/null || true)
check "the page formats without warnings${warnings:+: $warnings}" test -z "$warnings"

printf '# Example\n\n## Files\n\n- `x` \xe2\x80\x94 y\n' >"$work/no-table.md"
status=0
message=$(python3 "$tool" "$work/no-table.md" "$template" "$changelog" 1 "$work/x.1" "$work/x" 2>&1) || status=$?
check "a README without the environment table is refused" test "$status" -ne 0
check "with a message that names the heading" grep -qF "no heading 'Environment variables'" <<<"$message"

((failures == 0))
