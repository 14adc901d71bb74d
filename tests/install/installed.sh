#!/usr/bin/env bash
# installed.sh PREFIX: an installation under PREFIX holds what a user looks
# for, and its own brindle, started from an unrelated folder, finds a shipped
# definition by bare name and dumps a cartridge from its own virtual board.
set -euo pipefail
prefix=$(realpath "$1")
status=0
for file in bin/brindle bin/brindle-vboard bin/brindle-mkcrt lib/brindle/brindle32u4.elf \
            share/man/man1/brindle.1.gz share/man/man1/brindle-vboard.1.gz share/man/man1/brindle-mkcrt.1.gz \
            lib/udev/rules.d/60-brindle.rules share/lintian/overrides/brindle \
            share/doc/brindle/README.md share/doc/brindle/NEWS share/doc/brindle/changelog.gz \
            share/doc/brindle/copyright share/doc/brindle/LICENSE share/brindle/known/c64_cart.xml; do
  [ -f "$prefix/$file" ] || { echo "missing: $file"; status=1; }
done
for document in "$(dirname "$0")"/../../docs/*.md; do
  cmp -s "$document" "$prefix/share/doc/brindle/docs/$(basename "$document")" ||
    { echo "the README's documents are not installed beside it: $(basename "$document")"; status=1; }
done
for definition in "$(dirname "$0")"/../../definitions/*.lua; do
  cmp -s "$definition" "$prefix/share/brindle/definitions/$(basename "$definition")" ||
    { echo "not installed as in the tree: $(basename "$definition")"; status=1; }
done
"$(dirname "$0")/copyright_file.sh" "$prefix/share/doc/brindle/copyright" || status=1
grep -q "GNU General Public License" "$prefix/share/doc/brindle/LICENSE" ||
  { echo "LICENSE does not say the programs' licence"; status=1; }

# The usage text sends the reader for the icon's credit to a folder of the
# installation; it has to be there.
credit=$("$prefix/bin/brindle" | grep "Icon artwork") || true
folder=$(grep -o "share/doc/brindle[^ ]*" <<<"$credit" || true)
if [ -z "$folder" ] || [ ! -f "$prefix/$folder/ICON.txt" ]; then
  echo "icon credit points nowhere: $credit"
  status=1
fi

work=$(mktemp -d)
. "$(dirname "$0")/board.sh"
trap 'stop_board; rm -rf "$work"' EXIT
start_board "$prefix/bin" 5 128
cd "$work"
if ! "$prefix/bin/brindle" -f ocean_type_b.lua -s 128 -o dump.bin "$work/port" >brindle.log 2>&1; then
  cat brindle.log
  status=1
elif ! cmp dump.bin expected.bin; then
  status=1
fi
# The known dumps are found beside the definitions, and the report beside the dump.
if grep -q "list of known dumps (c64_cart.xml) was not found" brindle.log; then
  echo "the installed brindle does not find its list of known dumps"
  status=1
fi
grep -q "^Result: ok" dump.bin.txt || { echo "no report beside the dump"; status=1; }
exit $status
