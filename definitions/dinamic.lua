-- SPDX-License-Identifier: GPL-3.0-or-later
-- Dinamic cartridges (128 KiB: sixteen 8 KiB banks on /ROML). Bank n is
-- chosen by a read of $DE00 + n, which needs the board's R/W wire: with
-- R/W tied low every read is a write and the bank stays. No -s needed.
cartridge_type = 17

for bank = 0, 15 do
  io_load(0xDE00 + bank)
  dump_roml(bank, 0x8000)
end
