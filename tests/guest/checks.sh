# The guest's checks against the board; each prints "CHECK <name> ok" or
# "CHECK <name> FAILED".
result() { if [ "$2" = 0 ]; then echo "CHECK $1 ok"; else echo "CHECK $1 FAILED"; fi; }

# The port appears once the board is enumerated and cdc_acm bound; its link
# once udevd has applied the rule.
i=0
while [ ! -e /dev/brindle ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
[ -e /dev/ttyACM0 ]; result port $?

udevadm info -q property -n /dev/ttyACM0 > /tmp/properties 2>&1
cat /tmp/properties
grep -qx "ID_MM_DEVICE_IGNORE=1" /tmp/properties && grep -q "^TAGS=.*:uaccess:" /tmp/properties &&
  grep -q "^DEVLINKS=.*/dev/brindle" /tmp/properties
result udev_properties $?
[ "$(readlink -f /dev/brindle)" = /dev/ttyACM0 ]; result udev_link $?

# The monitor as a terminal program meets it.
/usr/bin/monitor_check; result monitor $?

# Identification through the kernel: the cartridge's type and size.
brindle -i /dev/brindle > identify.log 2>&1
status=$?
grep "^Type\|^Confidence" identify.log
[ $status = 0 ] && grep -qx "Type: 5 (Ocean), 128 KiB" identify.log; result identify $?

# A banked cartridge, verified, to a .crt equal to its image: through the
# kernel's name for the port and through the rule's.
name=$(cat /cart.name)
for port in /dev/ttyACM0 /dev/brindle; do
  out=dump-$(basename $port).crt
  start=$(cut -d' ' -f1 /proc/uptime)
  brindle -r -n "$name" -f ocean_type_b.lua -s 128 -o $out $port > brindle.log 2>&1
  status=$?
  end=$(cut -d' ' -f1 /proc/uptime)
  tail -n 3 brindle.log
  echo "dump through $port: $start to $end s"
  [ $status = 0 ] && cmp $out /cart.crt; result "dump_$(basename $port)" $?
done

# A firmware update: the monitor leaves for its bootloader, which comes as a
# USB device of its own and, with the monitor's port still open, under the
# next name; avrdude writes and verifies the flash, and the board restarts
# into it with the monitor back on /dev/brindle.
echo "update from $(cut -d' ' -f1 /proc/uptime) s"
brindle -u /dev/ttyACM1 /dev/ttyACM0 > update.log 2>&1
status=$?
echo "update until $(cut -d' ' -f1 /proc/uptime) s"
grep "flash verified\|update" update.log
i=0
while [ ! -e /dev/brindle ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
stty -F /dev/brindle raw -echo
sleep 0.5
[ $status = 0 ] && grep -q "bytes of flash verified" update.log && /usr/bin/monitor_check /dev/brindle
result update $?
