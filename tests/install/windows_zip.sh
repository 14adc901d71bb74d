#!/usr/bin/env bash
# windows_zip.sh ZIP FORMAT [VBOARD]: the Windows zip holds one folder with
# brindle.exe (of the object FORMAT objdump names), the definitions, the
# README as Windows text and Lua's licence. With VBOARD (and WINEPREFIX set),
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
for file in brindle.exe README.txt LICENSE-Lua.txt definitions/standard.lua icon/ICON.txt; do
  [ -f "$folder/$file" ] || { echo "missing: $file"; status=1; }
done
objdump -f "$folder/brindle.exe" | grep -q "file format $format" || { echo "brindle.exe is not $format"; status=1; }
for text in README.txt LICENSE-Lua.txt; do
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
exit $status
