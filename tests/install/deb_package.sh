#!/usr/bin/env bash
# deb_package.sh PACKAGES VERSION: the Debian package is named by the
# version, names its library dependencies and, unpacked into a temporary
# root, is a working installation.
set -euo pipefail
deb=$(ls "$1"/brindle_"$2"_*.deb) || { echo "no package of version $2 in $1"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
status=0
for library in libc6 libstdc++6 libelf1 libusbredirparser1 libminizip1 libtinyxml2-9; do
  [[ "$depends" == *"$library "* ]] || { echo "Depends lacks $library"; status=1; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$(dirname "$0")/installed.sh" "$root/usr" || status=1
exit $status
