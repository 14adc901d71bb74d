#!/usr/bin/env bash
# copyright_file.sh FILE: the package's copyright file is in Debian's
# machine-readable format (fields, continuation lines, a License paragraph
# for every licence a Files paragraph names) and covers what the package
# holds: our code and design, Lua inside brindle, avr-libc inside the firmware.
set -euo pipefail
file=$1
status=0
head -n 1 "$file" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  { echo "$file: the first line is not the format's Format field"; status=1; }
# Every line is a field, a continuation (one leading space) or a paragraph break.
bad=$(grep -nvE '^([A-Za-z-]+: ?.*| .*|)$' "$file" || true)
[ -z "$bad" ] || { echo "$file: lines that are neither a field nor a continuation:"; echo "$bad"; status=1; }
blank_in_text=$(grep -nE '^ +$' "$file" || true)
[ -z "$blank_in_text" ] || { echo "$file: empty continuation lines must be ' .':"; echo "$blank_in_text"; status=1; }
# The licences the Files paragraphs name, each with a paragraph of its own.
named=$(awk '/^Files:/{f=1} /^$/{f=0} f&&/^License:/{sub(/^License: */,""); print}' "$file" |
        sed 's/ or /\n/g; s/ and /\n/g' | sort -u)
for licence in $named; do
  awk -v l="$licence" 'BEGIN{RS=""} $0 !~ /^Files:/ && $0 ~ ("^License: " l "\n ") {found=1} END{exit !found}' "$file" ||
    { echo "$file: no License paragraph with the text of $licence"; status=1; }
done
for want in "License: GPL-3.0-or-later" "License: CERN-OHL-S-2.0 or GPL-3.0-or-later" \
            "/usr/share/common-licenses/GPL-3" "CERN Open Hardware Licence Version 2 - Strongly Reciprocal" \
            "Permission is hereby granted" "Portions of avr-libc" "License: CC0-1.0" "Redistributions in binary form"; do
  grep -qF -- "$want" "$file" || { echo "$file lacks: $want"; status=1; }
done
exit $status
