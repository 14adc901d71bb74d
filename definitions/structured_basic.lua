-- SPDX-License-Identifier: GPL-3.0-or-later
-- Structured BASIC (16 KiB: two 8 KiB banks on /ROML). Any access to $DE00
-- selects bank 0, to $DE02 bank 1 ($DE03 would switch it off).
-- No -s needed.
cartridge_type = 22

for bank = 0, 1 do
  io_store(0xDE00 + bank * 2, 0)
  dump_roml(bank, 0x8000)
end
