-- SPDX-License-Identifier: GPL-3.0-or-later
-- Super Games cartridges (64 KiB: four 16 KiB banks on /ROML and /ROMH).
-- The bank is written to $DF00; bits 2 and 3 (off, lock) stay 0.
-- No -s needed.
cartridge_type = 8

for bank = 0, 3 do
  io_store(0xDF00, bank)
  dump_roml(bank, 0x8000)
  dump_romh(bank, 0xA000)
end
