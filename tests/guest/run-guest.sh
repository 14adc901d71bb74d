#!/usr/bin/env bash
# Boots the guest under QEMU with the virtual board on its USB bus: the
# board's device through brindle-vboard --usbredir and QEMU's usb-redir
# device on an xHCI controller. The guest runs SCRIPT (checks.sh or
# bench.sh) and powers off; its console goes to standard output, the
# board's output to WORK/vboard.log.
#   run-guest.sh VBOARD GUEST_DIR CART SCRIPT WORK
# QEMU emulates the CPU; the guest's clock still runs at wall-clock speed,
# so the board runs in real time beside it. BRINDLE_GUEST_KVM=1 runs it
# under KVM instead: not by default, as some machines offer a /dev/kvm that
# cannot run the guest's kernel (an emulation failure early in its boot,
# after which QEMU hangs rather than exits).
set -euo pipefail
vboard=$1 guest=$2 cart=$3 script=$4 work=$5
mkdir -p "$work"
socket="$work/usbredir.sock"
rm -f "$socket"
"$vboard" --cart "$cart" --usbredir "$socket" > "$work/vboard.log" 2>&1 &
board=$!
trap 'kill $board 2>/dev/null; wait $board 2>/dev/null || true' EXIT
for _ in $(seq 1000); do
  grep -q "Virtual board on" "$work/vboard.log" && break
  kill -0 $board 2>/dev/null || { cat "$work/vboard.log" >&2; exit 1; }
  sleep 0.01
done
accel=()
[ "${BRINDLE_GUEST_KVM:-0}" = 1 ] && [ -w /dev/kvm ] && accel=(-accel kvm)
timeout 300 qemu-system-x86_64 "${accel[@]}" -machine q35 -m 256 -nographic -no-reboot \
    -bios /usr/share/qemu/qboot.rom -kernel "$guest/vmlinux" -initrd "$guest/initramfs.cpio.gz" \
    -append "console=ttyS0 loglevel=1 panic=-1 brindle.run=$script" \
    -chardev socket,id=board,path="$socket" -device qemu-xhci,id=xhci \
    -device usb-redir,chardev=board,bus=xhci.0 < /dev/null
