#!/usr/bin/env bash
# Fetches Debian's lua5.3 source package (bookworm main) into DEST/lua5.3,
# through an apt configuration of its own so the system's sources stay as
# they are. apt checks the package against the signed archive index.
set -euo pipefail
dest=$(realpath -m "$1")
[ -f "$dest/lua5.3/src/lapi.c" ] && exit 0
mkdir -p "$dest"
exec 9>"$dest/.lock"
flock 9
[ -f "$dest/lua5.3/src/lapi.c" ] && exit 0
work="$dest/apt"
rm -rf "$work" "$dest/lua5.3"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/sources.list.d" "$work/download"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    > "$work/sources.list"
opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/sources.list.d"
      -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=root"
      -o "Debug::NoLocking=1" -qq)
apt-get "${opts[@]}" update
(cd "$work/download" && apt-get "${opts[@]}" source --download-only lua5.3)
dpkg-source --no-check -x "$work"/download/lua5.3_*.dsc "$dest/lua5.3" >/dev/null
test -f "$dest/lua5.3/src/lapi.c"
