-- SPDX-License-Identifier: GPL-3.0-or-later
-- ROSS (16 or 32 KiB on /ROML and /ROMH). A read of $DE00 switches 32 KiB
-- cartridges to their second 16 KiB, and nothing but a reset switches back:
-- the first 16 KiB are dumped only right after the cartridge is powered
-- up. The read needs the board's R/W wire. Pass the size: -s 16 or -s 32.
cartridge_type = 23
sizes_kb(16, 32)

for bank = 0, size_kb // 16 - 1 do
  if bank == 1 then io_load(0xDE00) end
  dump_roml(bank, 0x8000)
  dump_romh(bank, 0xA000)
end
