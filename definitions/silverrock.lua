-- SPDX-License-Identifier: GPL-3.0-or-later
-- Silverrock Productions cartridges (Skaermtrolden Hugo, Harald Haardtand,
-- Guldkorn Expressen, Kalas Puffs Expressen; 128 KiB: sixteen 8 KiB banks
-- on /ROML). A write to $DE00 takes bank bit 0 in its bit 7 and bank bits
-- 1-3 in its bits 4-6. No -s needed.
cartridge_type = 55

for bank = 0, 15 do
  local value = bit32.bor(bit32.lshift(bit32.rshift(bank, 1), 4), bit32.lshift(bit32.band(bank, 1), 7))
  io_store(0xDE00, value)
  dump_roml(bank, 0x8000)
end
