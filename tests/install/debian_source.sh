#!/usr/bin/env bash
# debian_source.sh SOURCE_DIR COPYRIGHT: the Debian source package follows
# the tree's own records: debian/changelog is what NEWS says
# (dist/news-changelog.sh), debian/copyright is the copyright file the build
# makes (COPYRIGHT, from dist/copyright.in and the licences of Lua and
# avr-libc as installed), and Build-Depends names the packages scripts/deps.sh
# installs for the programs, less those every Debian build has
# (build-essential).
set -euo pipefail
src=$1
status=0
if ! diff -u "$src/debian/copyright" "$2"; then
  echo "debian/copyright differs from the build's: cp $2 debian/copyright"
  status=1
fi
if ! diff -u "$src/debian/changelog" <("$src/dist/news-changelog.sh" "$src/NEWS"); then
  echo "debian/changelog differs from NEWS: dist/news-changelog.sh NEWS >debian/changelog"
  status=1
fi
. "$src/scripts/deps.sh"
wanted=$(printf '%s\n' "${brindle_program_packages[@]}" | grep -vxE 'make|g\+\+' | sort)
declared=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$src/debian/control" | sed '$d' |
           sed 's/^Build-Depends://' | tr ',' '\n' | sed 's/([^)]*)//; s/^ *//; s/ *$//' |
           grep -v '^debhelper-compat$' | grep . | sort)
if [ "$wanted" != "$declared" ]; then
  echo "debian/control's Build-Depends and scripts/deps.sh's programs' packages differ:"
  diff <(echo "$wanted") <(echo "$declared") || true
  status=1
fi
exit $status
