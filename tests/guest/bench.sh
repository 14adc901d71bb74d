# The benchmark's dump: the 512 KiB Ocean cartridge through the real stack,
# timed by the guest's clock (wall-clock time under QEMU).
i=0
while [ ! -e /dev/ttyACM0 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
start=$(cut -d' ' -f1 /proc/uptime)
brindle -f ocean_type_b.lua -s 512 -o bench-dump.bin /dev/ttyACM0 > brindle.log 2>&1
status=$?
end=$(cut -d' ' -f1 /proc/uptime)
[ $status = 0 ] && tail -n 1 brindle.log || cat brindle.log
[ $status = 0 ] && cmp bench-dump.bin /bench.bin && echo "BENCH same"
echo "BENCH seconds $start $end"
