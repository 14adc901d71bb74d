-- SPDX-License-Identifier: GPL-3.0-or-later
-- Easy Calc Result (24 KiB: 8 KiB on /ROML, two 8 KiB banks on /ROMH).
-- A write to $DE00-$DEFF selects the /ROMH bank by the address's lowest
-- bit; the value does not count. No -s needed.
cartridge_type = 59

dump_roml(0, 0x8000)
for bank = 0, 1 do
  io_store(0xDE00 + bank, 0)
  dump_romh(bank, 0xA000)
end
io_store(0xDE00, 0)
