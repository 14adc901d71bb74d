#!/usr/bin/env bash
# udev_rule.sh RULES USB_PROTOCOL_H: the rule file parses (udevadm verify
# where the system has it; otherwise every key, operator and value is checked
# here) and covers the board, by the USB identity its firmware enumerates
# with (usb_protocol.h), and the bootloaders it is reflashed through.
set -euo pipefail
rules=$1
protocol=$2
status=0
id_of() {  # the constant's four hex digits in lower case, as udev compares them
  grep -oE "constexpr uint16_t $1 = 0x[0-9A-Fa-f]{4};" "$protocol" | grep -oE '[0-9A-Fa-f]{4};$' | tr -d ';' | tr 'A-F' 'a-f'
}
board_vendor=$(id_of BOARD_VENDOR_ID)
board_product=$(id_of BOARD_PRODUCT_ID)
[ -n "$board_vendor" ] && [ -n "$board_product" ] || { echo "no USB identity in $protocol"; exit 1; }
if udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$rules" || status=1
fi

# Keys udev knows, with the operators each takes here.
match_keys='ACTION|SUBSYSTEM|SUBSYSTEMS|KERNEL|KERNELS|DRIVER|DRIVERS|ATTR\{[^}]+\}|ATTRS\{[^}]+\}|ENV\{[^}]+\}|TAG|TAGS'
assign_keys='ENV\{[^}]+\}|TAG|SYMLINK|MODE|GROUP|OWNER|GOTO|LABEL|RUN\{[^}]+\}|RUN'
pair="((${match_keys})(==|!=)|(${assign_keys})(=|\\+=|-=|:=))\"[^\"]*\""
labels=$(grep -o 'LABEL="[^"]*"' "$rules" | sed 's/LABEL=//' | sort)
number=0
while IFS= read -r line || [ -n "$line" ]; do
  number=$((number + 1))
  [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
  if ! [[ "$line" =~ ^${pair}(,\ ${pair})*$ ]]; then
    echo "line $number does not parse: $line"
    status=1
  fi
  for target in $(grep -o 'GOTO="[^"]*"' <<<"$line" | sed 's/GOTO=//'); do
    grep -qx "$target" <<<"$labels" || { echo "line $number: no label $target"; status=1; }
  done
done <"$rules"

rule_for() {  # vendor product: a line matching that device that also sets what it must
  local vendor=$1 product=$2 line found=0
  while IFS= read -r line; do
    [[ "$line" =~ ATTRS\{idVendor\}==\"([^\"]*)\" ]] || continue
    [[ "|${BASH_REMATCH[1]}|" == *"|$vendor|"* ]] || continue
    [[ "$line" =~ ATTRS\{idProduct\}==\"([^\"]*)\" ]] || continue
    [[ "|${BASH_REMATCH[1]}|" == *"|$product|"* ]] || continue
    [[ "$line" == *'ENV{ID_MM_DEVICE_IGNORE}="1"'* && "$line" == *'TAG+="uaccess"'* ]] && found=1
  done <"$rules"
  [ $found = 1 ] || { echo "no rule keeps ModemManager from $vendor:$product and gives access"; status=1; }
}
rule_for "$board_vendor" "$board_product"         # the Brindle monitor
for product in 9203 9205 9207; do rule_for 1b4f $product; done   # Pro Micro bootloaders
for vendor in 2341 2a03; do
  for product in 0036 0037; do rule_for $vendor $product; done  # Leonardo and Micro bootloaders
done
grep -Eq "^SUBSYSTEM==\"tty\", ATTRS\\{idVendor\\}==\"$board_vendor\", ATTRS\\{idProduct\\}==\"$board_product\", SYMLINK\\+=\"brindle\"\$" "$rules" ||
  { echo "no /dev/brindle link for the monitor's port"; status=1; }
exit $status
