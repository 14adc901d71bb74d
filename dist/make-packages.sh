#!/usr/bin/env bash
# make-packages.sh OUT BUILD [WINDOWS-BUILD...]: the Debian package of the
# native build BUILD and a zip of each Windows build, into OUT.
set -euo pipefail
out=$(realpath -m "$1")
shift
mkdir -p "$out"
(cd "$1" && cpack -G DEB -B "$out" >/dev/null)
shift
for build in "$@"; do
  (cd "$build" && cpack -G ZIP -B "$out" >/dev/null)
done
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb "$out"/*.zip 2>/dev/null || true
