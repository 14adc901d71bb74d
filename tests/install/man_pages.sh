#!/usr/bin/env bash
# man_pages.sh BRINDLE BRINDLE-VBOARD BRINDLE-MKCRT: the manual pages render
# without a warning, and each documents every option its program's usage text
# names, flags as well as options that take a value.
set -euo pipefail
dist=$(dirname "$0")/../../dist
status=0
for page in "$dist"/*.1; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$page:"; echo "$warnings"; status=1; }
done
check() {  # page, options...
  local page=$1 option
  shift
  for option in "$@"; do
    grep -q "^\.BI\? ${option//-/\\\\-}\b" "$dist/$page" || { echo "$page does not document $option"; status=1; }
  done
}
check brindle.1 $("$1" | grep -oE '^   -[a-z](:| <)' | grep -o -- '-[a-z]')
check brindle-vboard.1 $("$2" --help | grep -o '^  --[a-z-]*' | sort -u)
check brindle-mkcrt.1 $("$3" 2>&1 | grep -o -- '--[a-z-]*' | sort -u)
exit $status
