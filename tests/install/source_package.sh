#!/usr/bin/env bash
# source_package.sh: the Debian source package as a distribution builds it,
# on a new Debian machine (as root, in a clean clone: scripts/fresh-run
# tests/install/source_package.sh). Installs the build dependencies
# debian/control names, builds the binary package with dpkg-buildpackage
# without a network, checks it with lintian and against the CPack package of
# the same build (the same files, the same bytes but for the programs'
# stripping, the same fields), then installs it and uses it: brindle -b, the
# manual pages, and a dump from the installed brindle-vboard with the build
# tree gone.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"
[ "$(id -u)" -eq 0 ] || { echo "source_package.sh: needs root, to install packages"; exit 3; }
export DEBIAN_FRONTEND=noninteractive DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
step() { echo "== $*"; }

step "build dependencies"
apt-get update -qq
apt-get install -y -qq --no-install-recommends build-essential dpkg-dev file lintian man-db >/dev/null
apt-get build-dep -y -qq --no-install-recommends ./ >/dev/null

# Without a network, as a distribution's build machines build: a network
# namespace of its own, with nothing in it but the loopback.
offline=()
if unshare --net true 2>/dev/null; then
  offline=(unshare --net --)
else
  echo "no network namespace to be had here: the build has the network"
fi
step "${offline[*]} dpkg-buildpackage -us -uc -b"
"${offline[@]}" dpkg-buildpackage -us -uc -b >/tmp/dpkg-buildpackage.log 2>&1 ||
  { tail -n 60 /tmp/dpkg-buildpackage.log; exit 1; }
version=$(dpkg-parsechangelog -S Version)
deb=$(realpath "../brindle_${version}_$(dpkg --print-architecture).deb")
ls -l "$deb"

step "lintian"
"$src/tests/install/lintian.sh" "$(dirname "$deb")" "$version"

step "the same package as CPack's"
work=$(mktemp -d)
"$src/dist/make-packages.sh" "$work/cpack" "$(ls -d "$src"/obj-*)" >/dev/null
status=0
mkdir "$work/debian" "$work/cmake"
dpkg-deb -x "$deb" "$work/debian"
dpkg-deb -x "$work/cpack/brindle_${version}_"*.deb "$work/cmake"
diff <(cd "$work/debian" && find . | sort) <(cd "$work/cmake" && find . | sort) ||
  { echo "the two packages hold different files"; status=1; }
while read -r file; do
  case "$file" in ./usr/bin/*) continue ;; esac  # stripped by each its own way
  cmp -s "$work/debian/$file" "$work/cmake/$file" || { echo "differs: $file"; status=1; }
done < <(cd "$work/debian" && find . -type f)
for field in Package Version Architecture Depends Recommends Section Maintainer Description; do
  [ "$(dpkg-deb -f "$deb" "$field")" = "$(dpkg-deb -f "$work/cpack/"*.deb "$field")" ] ||
    { echo "the packages' $field fields differ"; status=1; }
done
[ $status -eq 0 ] || exit 1

step "installed, with the build tree gone"
rm -rf "$src"/obj-* "$work"
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
dpkg -L brindle | grep -E 'bin/|rules|\.elf' 
listing=$(brindle -b 2>&1) || true
echo "$listing"
grep -q "No Brindle board found\|Brindle board" <<<"$listing" || { echo "brindle -b did not list the boards"; exit 1; }
for page in brindle brindle-vboard brindle-mkcrt; do
  # Read whole before it is searched: grep -q would stop reading early and
  # man fail on the closed pipe.
  shown=$(man -P cat "$page" | sed 's/.\x08//g')
  grep -q "^NAME" <<<"$shown" || { echo "man $page shows no page"; exit 1; }
  [ "$page" != brindle ] || head -n 5 <<<"$shown"
done
"$src/tests/install/installed.sh" /usr
echo "source package: built, checked, installed; a dump from the installed virtual board verified"
