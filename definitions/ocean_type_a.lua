-- SPDX-License-Identifier: GPL-3.0-or-later
-- Ocean cartridges in 16 KiB mode (/GAME and /EXROM low), 128 or 256 KiB,
-- e.g. Robocop 2, Shadow of the Beast. Pass the size: -s 128 or -s 256.
-- The bank number is written to $DE00 and shows on /ROML and /ROMH alike;
-- banks 0-15 are read on /ROML and, on 256 KiB cartridges, banks 16-31 on
-- /ROMH, where the games look for them (and where VICE's images of that
-- size load them: $A000).
cartridge_type = 5
sizes_kb(128, 256, 512)

for bank = 0, size_kb // 8 - 1 do
  io_store(0xDE00, bank)
  if bank < 16 then
    dump_roml(bank, 0x8000)
  else
    dump_romh(bank, size_kb == 256 and 0xA000 or 0x8000)
  end
end
