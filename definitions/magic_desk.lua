-- SPDX-License-Identifier: GPL-3.0-or-later
-- Magic Desk, Domark and HES Australia cartridges: 8 KiB banks on /ROML,
-- the bank number written to bits 0-6 of $DE00 (bit 7 switches the
-- cartridge off). Pass the size: -s 32, -s 64, -s 128 (up to 1024).
cartridge_type = 19
sizes_kb(32, 64, 128, 256, 512, 1024)

for bank = 0, size_kb // 8 - 1 do
  io_store(0xDE00, bank)
  dump_roml(bank, 0x8000)
end
