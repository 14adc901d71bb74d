-- SPDX-License-Identifier: GPL-3.0-or-later
-- Action Replay MK4 (32 KiB: four 8 KiB banks). $DE00 takes the bank in
-- bits 0 and 4; bits 1 and 3 stay set (8 KiB mode) and bit 2 clear (on).
-- No -s needed.
cartridge_type = 30

for bank = 0, 3 do
  io_store(0xDE00, 0x0A + bit32.band(bank, 1) + bit32.band(bank, 2) * 8)
  dump_roml(bank, 0x8000)
end
