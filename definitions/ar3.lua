-- SPDX-License-Identifier: GPL-3.0-or-later
-- Action Replay MK3 (16 KiB: two 8 KiB banks). $DE00 takes the bank in
-- bit 0; bit 3 stays set (8 KiB mode) and bit 2 clear (on). No -s needed.
cartridge_type = 35

for bank = 0, 1 do
  io_store(0xDE00, 0x08 + bank)
  dump_roml(bank, 0x8000)
end
