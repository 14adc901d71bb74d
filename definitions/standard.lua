-- Plain cartridges without bank switching: 8 KiB at $8000 (/ROML), 16 KiB at
-- $8000-$BFFF (/ROML then /ROMH), and Ultimax cartridges (/GAME low, /EXROM
-- high) with their 8 KiB at $E000 on /ROMH, plus /ROML when present.
-- The layout comes from the /GAME and /EXROM lines; no -s needed.

if game == 1 and exrom == 0 then
  -- 8 KiB: /ROML only
  assert_roml()
  dump_chip()
  deassert_roml()
elseif game == 0 and exrom == 0 then
  -- 16 KiB: /ROML, then /ROMH
  assert_roml()
  dump_chip()
  deassert_roml()
  assert_romh()
  dump_chip()
  deassert_romh()
elseif game == 0 and exrom == 1 then
  -- Ultimax: /ROML (may be empty), then /ROMH
  if size_kb > 8 then
    assert_roml()
    dump_chip()
    deassert_roml()
  end
  assert_romh()
  dump_chip()
  deassert_romh()
else
  print("No cartridge found: /GAME and /EXROM are both high.")
  error("nothing to dump")
end
