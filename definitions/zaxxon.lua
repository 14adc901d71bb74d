-- SPDX-License-Identifier: GPL-3.0-or-later
-- Zaxxon and Super Zaxxon (20 KiB: 4 KiB on /ROML, read twice over, and
-- two 8 KiB banks on /ROMH). A read of /ROML selects the /ROMH bank by its
-- A12: low bank 0, high bank 1. The board selects /ROML with A12 held (the
-- monitor's sa command), which a firmware without it refuses.
-- No -s needed.
cartridge_type = 18

dump_roml(0, 0x8000, 4)
for bank = 0, 1 do
  set_a12(bank)
  assert_roml()
  deassert_roml()
  dump_romh(bank, 0xA000)
end
