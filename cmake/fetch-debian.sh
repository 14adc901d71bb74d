#!/usr/bin/env bash
# Fetches one package from Debian bookworm into DEST/NAME, through an apt
# configuration of its own so the system's sources stay as they are and
# nothing is installed. apt checks the package against the signed archive
# index.
#   fetch-debian.sh source|binary|depends COMPONENT PACKAGE DEST CHECK
# A source package is unpacked with dpkg-source, a binary one with dpkg-deb;
# "depends" takes the binary package that PACKAGE (a metapackage such as
# linux-image-amd64) depends on, into the same DEST/PACKAGE. CHECK is a path
# inside DEST/PACKAGE that proves an earlier fetch complete.
set -euo pipefail
kind=$1 component=$2 package=$3 check=$5
dest=$(realpath -m "$4")
[ -e "$dest/$package/$check" ] && exit 0
mkdir -p "$dest"
exec 9>"$dest/.lock"
flock 9
[ -e "$dest/$package/$check" ] && exit 0
work="$dest/apt"
rm -rf "$work" "${dest:?}/$package"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/sources.list.d" "$work/download"
case $kind in
  source) line=deb-src ;;
  binary|depends) line=deb ;;
  *) echo "fetch-debian.sh: unknown kind '$kind'" >&2; exit 2 ;;
esac
echo "$line [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm $component" \
    > "$work/sources.list"
opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/sources.list.d"
      -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=root"
      -o "Debug::NoLocking=1" -qq)
apt-get "${opts[@]}" update
if [ "$kind" = source ]; then
  (cd "$work/download" && apt-get "${opts[@]}" source --download-only "$package")
  dpkg-source --no-check -x "$work"/download/"$package"_*.dsc "$dest/$package" >/dev/null
else
  wanted=$package
  [ "$kind" = depends ] && wanted=$(apt-cache "${opts[@]}" depends "$package" | awk '$1 == "Depends:" { print $2; exit }')
  (cd "$work/download" && apt-get "${opts[@]}" download "$wanted")
  dpkg-deb -x "$work"/download/"$wanted"_*.deb "$dest/$package"
fi
test -e "$dest/$package/$check"
