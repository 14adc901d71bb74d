#!/usr/bin/env bash
# install_prefix.sh BUILD: cmake --install into a fresh prefix, then checks it.
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
"$(dirname "$0")/installed.sh" "$prefix"
