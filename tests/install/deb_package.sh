#!/usr/bin/env bash
# deb_package.sh PACKAGES VERSION: the Debian package is named by the
# version, names its library dependencies, has debian/control's fields and,
# unpacked into a temporary root, is a working installation.
set -euo pipefail
deb=$(ls "$1"/brindle_"$2"_*.deb) || { echo "no package of version $2 in $1"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
status=0
for library in libc6 libstdc++6 libelf1 libusbredirparser1 libminizip1 libtinyxml2-9; do
  [[ "$depends" == *"$library "* ]] || { echo "Depends lacks $library"; status=1; }
done
# The fields debian/control gives the package, as the source package has them.
control=$(dirname "$0")/../../debian/control
for field in Maintainer Section Recommends Description; do
  stated=$(awk -v f="$field" '$0 ~ "^" f ":" {on=1; sub("^" f ": *", ""); print; next}
                              on && /^ / {print; next} {on=0}' "$control")
  [ "$(dpkg-deb -f "$deb" "$field")" = "$stated" ] ||
    { echo "the package's $field is not debian/control's:"; dpkg-deb -f "$deb" "$field"; status=1; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$(dirname "$0")/installed.sh" "$root/usr" || status=1
exit $status
