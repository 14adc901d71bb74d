#!/usr/bin/env bash
# deb_package.sh PACKAGES: the Debian package names its library dependencies
# and, unpacked into a temporary root, is a working installation.
set -euo pipefail
deb=$(ls "$1"/brindle_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
status=0
for library in libc6 libstdc++6 libelf1 libminizip1 libtinyxml2-9; do
  [[ "$depends" == *"$library "* ]] || { echo "Depends lacks $library"; status=1; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$(dirname "$0")/installed.sh" "$root/usr" || status=1
exit $status
