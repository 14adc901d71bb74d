#!/usr/bin/env bash
# licence_lines.sh SOURCE_DIR: the files that travel on their own (the
# definitions users copy, the udev rule) and the board's design, whose
# licence differs from the tree's, say their licence in an SPDX line.
set -euo pipefail
src=$1
status=0
want() {  # licence, files...
  local licence=$1 file
  shift
  for file in "$@"; do
    head -n 3 "$file" | grep -qF "SPDX-License-Identifier: $licence" ||
      { echo "${file#$src/}: no SPDX line for $licence"; status=1; }
  done
}
want "GPL-3.0-or-later" "$src"/definitions/*.lua "$src/dist/60-brindle.rules"
want "CERN-OHL-S-2.0 OR GPL-3.0-or-later" $(find "$src/hardware" -type f ! -name LICENSE | sort)
for file in COPYING LICENSE hardware/LICENSE; do
  [ -s "$src/$file" ] || { echo "missing: $file"; status=1; }
done
exit $status
