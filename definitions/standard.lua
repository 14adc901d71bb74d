-- SPDX-License-Identifier: GPL-3.0-or-later
-- Plain cartridges without bank switching: 8 KiB at $8000 (/ROML), 16 KiB
-- at $8000-$BFFF (/ROML then /ROMH), and Ultimax cartridges (/GAME low,
-- /EXROM high) with 8 KiB at $E000 on /ROMH, plus /ROML when present.
-- The layout comes from the /GAME and /EXROM lines; -s says what the lines
-- cannot: -s 12 for a 16 KiB cartridge with 4 KiB on /ROMH, -s 4 for an
-- Ultimax cartridge of 4 KiB at $F000, -s 16 for one that also has /ROML.
-- A 4 KiB chip is read twice over (it has no A12).
cartridge_type = 0
sizes_kb(4, 8, 12, 16)

if game == 1 and exrom == 0 then
  -- 8 KiB: /ROML only
  dump_roml(0, 0x8000)
elseif game == 0 and exrom == 0 then
  -- 16 KiB: /ROML, then /ROMH
  dump_roml(0, 0x8000)
  if size_kb == 12 then dump_romh(0, 0xA000, 4) else dump_romh(0, 0xA000) end
elseif game == 0 and exrom == 1 then
  -- Ultimax: /ROML (may be empty), then /ROMH
  if size_kb > 8 then
    dump_roml(0, 0x8000)
  end
  if size_kb == 4 then dump_romh(0, 0xF000, 4) else dump_romh(0, 0xE000) end
else
  print("No cartridge found: /GAME and /EXROM are both high.")
  error("nothing to dump")
end
