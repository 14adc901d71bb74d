-- SPDX-License-Identifier: GPL-3.0-or-later
-- Atomic Power, Nordic Power (32 KiB: four 8 KiB banks on /ROML). As the
-- Action Replay 5: the bank in bits 3-4 of $DE00, bits 0-2 kept 0.
-- No -s needed. Not dumped: the 8 KiB of RAM.
cartridge_type = 9

for bank = 0, 3 do
  io_store(0xDE00, bank * 8)
  dump_roml(bank, 0x8000)
end
