-- SPDX-License-Identifier: GPL-3.0-or-later
-- RGCD (64 KiB: eight 8 KiB banks on /ROML). The bank is written to bits
-- 0-2 of $DE00; bit 3 would switch the cartridge off until reset.
-- No -s needed.
cartridge_type = 57

for bank = 0, 7 do
  io_store(0xDE00, bank)
  dump_roml(bank, 0x8000)
end
