-- SPDX-License-Identifier: GPL-3.0-or-later
-- Ocean cartridges in 8 KiB mode (/GAME high), 128 or 512 KiB, every bank
-- on /ROML, e.g. Navy Seals, Terminator 2. Pass the size: -s 128 or -s 512.
-- The bank number is written to $DE00. VICE's 256 KiB images load banks
-- 16-31 at $A000.
cartridge_type = 5
sizes_kb(128, 256, 512)

for bank = 0, size_kb // 8 - 1 do
  io_store(0xDE00, bank)
  dump_roml(bank, (size_kb == 256 and bank >= 16) and 0xA000 or 0x8000)
end
