#!/usr/bin/env bash
# lintian.sh PACKAGES VERSION: Debian's checker finds no error in the Debian
# package. Its warnings, the tags overridden (debian/brindle.lintian-overrides,
# each with its reason) and overrides that no longer match are listed.
set -euo pipefail
deb=$(ls "$1"/brindle_"$2"_*.deb) || { echo "no package of version $2 in $1"; exit 1; }
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/deps.sh installs it)"; exit 1; }
# lintian warns when it runs as root, as the CI's chroot does: no finding
# about the package.
report=$(lintian --fail-on none --display-info --show-overrides "$deb" 2>&1 |
         grep -v "^running with root privileges" || true)
grep -E "^[EWO]: |(unused|mismatched)-override" <<<"$report" || echo "lintian: nothing to report"
if grep -q "^E: " <<<"$report"; then
  echo "lintian reports errors"
  exit 1
fi
