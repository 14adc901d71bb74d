#!/usr/bin/env bash
# Makes the guest that runs the real Linux USB stack as the board's host:
# the kernel of Debian's linux-image package (unpacked, never installed) as
# the uncompressed image QEMU boots directly, and an initramfs holding
# busybox, the USB host modules, Debian's udevd with the package's rule,
# brindle with its definitions and libraries, avrdude, the guest's checks and
# the cartridge images they dump.
#   make-guest.sh OUT KERNEL_ROOT SOURCE_DIR BRINDLE MONITOR_CHECK CART BENCH_CART BENCH_BIN
# KERNEL_ROOT is the unpacked package; CART is a .crt (its name in the
# header is what the guest passes to -n), BENCH_CART and BENCH_BIN the
# benchmark's cartridge and its bytes. Writes OUT/vmlinux and
# OUT/initramfs.cpio.gz.
set -euo pipefail
out=$1 kernel_root=$2 source_dir=$3 brindle=$4 monitor_check=$5 cart=$6 bench_cart=$7 bench_bin=$8
mkdir -p "$out"
root="$out/root"
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,etc,proc,sys,dev,tmp,run,modules,usr/lib/udev/rules.d}

vmlinuz=$(ls "$kernel_root"/boot/vmlinuz-*)
kver=${vmlinuz##*/vmlinuz-}
# The bzImage's payload is XZ: unpacked, the kernel boots by its PVH note
# without a decompression stage (or a BIOS) in the guest.
offset=$(LC_ALL=C grep -abo $'\xfd7zXZ' "$vmlinuz" | head -n 1 | cut -d: -f1)
tail -c +$((offset + 1)) "$vmlinuz" | xz -dc 2>/dev/null > "$out/vmlinux.new" || true
[ "$(head -c 4 "$out/vmlinux.new" | od -An -c | tr -d ' ')" = '177ELF' ] ||
  { echo "make-guest.sh: no kernel ELF in $vmlinuz" >&2; exit 1; }
mv "$out/vmlinux.new" "$out/vmlinux"

for module in usb-common usbcore xhci-hcd xhci-pci cdc-acm; do
  cp "$(find "$kernel_root/lib/modules/$kver" -name "$module.ko")" "$root/modules/"
done

cp /bin/busybox "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done

# A program and every library it loads, at the paths it was built for.
add_program() {
  local program=$1 into=$2 lib
  cp "$program" "$root$into"
  for lib in $(ldd "$program" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}
add_program "$brindle" /usr/bin/brindle
add_program /usr/bin/udevadm /usr/bin/udevadm
add_program /usr/bin/avrdude /usr/bin/avrdude
cp /etc/avrdude.conf "$root/etc/"
mkdir -p "$root/lib/systemd"
add_program /lib/systemd/systemd-udevd /lib/systemd/systemd-udevd
cp "$monitor_check" "$root/usr/bin/monitor_check"
printf 'root:x:0:0:root:/:/bin/sh\n' > "$root/etc/passwd"
printf 'root:x:0:\ntty:x:5:\ndialout:x:20:\nplugdev:x:46:\n' > "$root/etc/group"
cp "$source_dir/dist/60-brindle.rules" "$root/usr/lib/udev/rules.d/"
mkdir -p "$root/usr/share/brindle"
cp -r "$source_dir/definitions" "$root/usr/share/brindle/definitions"

cp "$cart" "$root/cart.crt"
# The name field of the .crt header, as -n takes it.
dd if="$cart" bs=1 skip=32 count=32 status=none | tr -d '\0' > "$root/cart.name"
cp "$bench_cart" "$root/bench.crt"
cp "$bench_bin" "$root/bench.bin"
cp "$source_dir/tests/guest/init" "$root/init"
cp "$source_dir/tests/guest/checks.sh" "$source_dir/tests/guest/bench.sh" "$root/"

(cd "$root" && find . | busybox cpio -o -H newc | gzip -1) > "$out/initramfs.cpio.gz.new"
mv "$out/initramfs.cpio.gz.new" "$out/initramfs.cpio.gz"
rm -rf "$root"
