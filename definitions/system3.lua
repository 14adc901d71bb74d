-- SPDX-License-Identifier: GPL-3.0-or-later
-- C64 Game System and System 3 cartridges (512 KiB: sixty-four 8 KiB banks
-- on /ROML). Bank n is chosen by a write to $DE00 + n (a read selects
-- bank 0). No -s needed.
cartridge_type = 15

for bank = 0, 63 do
  io_store(0xDE00 + bank, 0)
  dump_roml(bank, 0x8000)
end
