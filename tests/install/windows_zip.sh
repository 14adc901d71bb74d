#!/usr/bin/env bash
# windows_zip.sh ZIP FORMAT [VBOARD]: the Windows zip holds one folder with
# brindle.exe (of the object FORMAT objdump names), the definitions, and the
# README and the licences (ours, and those of Lua, avr-libc and the mingw-w64
# runtime inside brindle.exe) as Windows text. With VBOARD (and WINEPREFIX set),
# brindle.exe from the unpacked folder dumps a cartridge from the virtual
# board through a COM port.
set -euo pipefail
zip=$1 format=$2 vboard=${3:-}
work=$(mktemp -d)
. "$(dirname "$0")/board.sh"
com=
trap 'stop_board; [ -z "$com" ] || rm -f "$com"; rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
folder=$(ls -d "$work"/*/)
status=0
texts="README.txt NEWS.txt LICENSE.txt COPYING.txt LICENSE-CERN-OHL-S-2.0.txt LICENSE-Lua.txt LICENSE-avr-libc.txt LICENSE-mingw-w64.txt"
for file in brindle.exe $texts definitions/standard.lua known/c64_cart.xml icon/ICON.txt docs/using.txt; do
  [ -f "$folder/$file" ] || { echo "missing: $file"; status=1; }
done
grep -q "GNU GENERAL PUBLIC LICENSE" "$folder/COPYING.txt" || { echo "COPYING.txt is not the GPL"; status=1; }
grep -q "Redistributions in binary form" "$folder/LICENSE-avr-libc.txt" || { echo "LICENSE-avr-libc.txt lacks the licence"; status=1; }
grep -q "winpthreads" "$folder/LICENSE-mingw-w64.txt" || { echo "LICENSE-mingw-w64.txt does not cover winpthreads"; status=1; }
objdump -f "$folder/brindle.exe" | grep -q "file format $format" || { echo "brindle.exe is not $format"; status=1; }
for text in $texts; do
  lf=$(tr -cd '\n' <"$folder/$text" | wc -c)
  crlf=$(grep -c $'\r$' "$folder/$text" || true)
  [ "$lf" -gt 0 ] && [ "$lf" = "$crlf" ] || { echo "$text: $crlf of $lf lines end in CR LF"; status=1; }
done
[ -z "$vboard" ] && exit $status

start_board "$(dirname "$vboard")" 0 16
cd "$work"
com="$WINEPREFIX/dosdevices/com21"
ln -sfn "$work/port" "$com"
mkdir run
# From a folder of its own, as a user would: the definition is found by the
# lookup beside the program.
if ! (cd run && wine "$folder/brindle.exe" -o dump.bin COM21 >brindle.log 2>&1); then
  cat run/brindle.log
  exit 1
fi
cmp run/dump.bin expected.bin || status=1
if grep -q "list of known dumps (c64_cart.xml) was not found" run/brindle.log; then
  echo "brindle.exe does not find its list of known dumps"
  status=1
fi
exit $status
