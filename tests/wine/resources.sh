#!/usr/bin/env bash
# Checks what brindle.exe carries: one icon group of two images, a manifest
# that asks for no elevation and names Windows Vista to 10, only system
# DLLs, and the Lua C API among its exports.
set -u
exe=$1 windres=$2
rc=$("$windres" -i "$exe" -O rc 2>&1)
fail=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
check "one icon group" '[ "$(grep -c "RT_GROUP_ICON" <<<"$rc")" -eq 1 ]'
check "two icon images" 'grep -q "Has 2 elements" <<<"$rc"'
check "a manifest" 'grep -q "RT_MANIFEST" <<<"$rc"'
manifest=$(strings "$exe")
check "asInvoker" 'grep -q "level=\"asInvoker\"" <<<"$manifest"'
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
          4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
          8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  check "supportedOS $os" 'grep -q "$os" <<<"$manifest"'
done
check "only system DLLs" '[ -z "$(${windres%windres}objdump -p "$exe" | sed -n "s/.*DLL Name: //p" | grep -viE "^(kernel32|msvcrt|user32|advapi32|ws2_32|shell32|setupapi|bcrypt)\.dll$")" ]'
exports=$(${windres%windres}objdump -p "$exe")
for f in luaL_newstate lua_pcallk luaopen_base lua_pushstring; do
  check "exports $f" 'grep -qE "\] $f\$" <<<"$exports"'
done
exit $fail
