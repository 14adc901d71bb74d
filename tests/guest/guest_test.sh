#!/usr/bin/env bash
# The real Linux USB stack as the board's host: Debian's kernel in a guest
# enumerates the firmware (seen in its log: our VID/PID and strings,
# cdc_acm bound, no error and no second enumeration), udevd applies the
# package's rule, the monitor answers a terminal-like client, brindle
# identifies a banked cartridge and dumps it through /dev/ttyACM0 and
# /dev/brindle, and it updates the firmware through the bootloader's own
# USB device.
#   guest_test.sh VBOARD GUEST_DIR CART
set -uo pipefail
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/run-guest.sh" "$1" "$2" "$3" checks.sh "$work" > "$work/console.log" 2>&1
status=$?
tr -d '\r' < "$work/console.log" > "$work/console.txt"
sed -n '/KERNEL LOG BEGIN/,/KERNEL LOG END/p' "$work/console.txt" > "$work/kernel.log"
failed=0
fail() { echo "FAILED: $*"; failed=1; }
[ $status = 0 ] || fail "the guest run ended with status $status"
for check in port udev_properties udev_link monitor identify dump_ttyACM0 dump_brindle update; do
  grep -qx "CHECK $check ok" "$work/console.txt" || fail "check $check"
done
for line in "New USB device found, idVendor=03eb, idProduct=2ff5" "Manufacturer: Fennimoreworks" \
            "Product: USB Serial Device" "SerialNumber: 10007" "ttyACM0: USB ACM device"; do
  grep -qF "$line" "$work/kernel.log" || fail "kernel log lacks \"$line\""
done
# The monitor, the bootloader for the update, the monitor again: each
# enumerated once, and nothing else.
devices=$(grep -o "idVendor=[0-9a-f]*, idProduct=[0-9a-f]*" "$work/kernel.log" | grep -v 1d6b | tr '\n' ' ')
[ "$devices" = "idVendor=03eb, idProduct=2ff5 idVendor=1b4f, idProduct=9205 idVendor=03eb, idProduct=2ff5 " ] ||
  fail "devices enumerated: $devices"
[ "$(grep -c "new full-speed USB device" "$work/kernel.log")" = 3 ] || fail "devices enumerated more than once"
if grep -iE "usb|acm" "$work/kernel.log" | grep -v "USB disconnect, device number" |
   grep -iE "error|fail|unable|can't|reset full-speed|disconnect"; then
  fail "the kernel reported trouble with the device"
fi
[ "$(grep -c "USB disconnect" "$work/kernel.log")" = 2 ] || fail "devices left the bus other than at the update"

# How long the kernel took from seeing the device to its serial port.
awk -F'[][]' '/new full-speed USB device/ && !start { start = $2 }
              /ttyACM0: USB ACM device/ && !done { printf "enumeration: %.0f ms\n", ($2 - start) * 1000; done = 1 }' \
    "$work/kernel.log"
grep "^dump through" "$work/console.txt"
if [ $failed = 1 ]; then
  echo "--- guest console"; cat "$work/console.txt"; echo "--- board"; cat "$work/vboard.log"
fi
exit $failed
