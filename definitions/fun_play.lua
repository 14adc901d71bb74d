-- SPDX-License-Identifier: GPL-3.0-or-later
-- Fun Play and Power Play cartridges (128 KiB: sixteen 8 KiB banks on
-- /ROML). The register at $DE00 takes bank bits 0-2 in its bits 3-5 and
-- bank bit 3 in its bit 0; .crt images number their chips by that register
-- value. No -s needed.
cartridge_type = 7

for bank = 0, 15 do
  local value = bit32.bor(bit32.lshift(bit32.band(bank, 7), 3), bit32.rshift(bank, 3))
  io_store(0xDE00, value)
  dump_roml(value, 0x8000)
end
