-- SPDX-License-Identifier: GPL-3.0-or-later
-- Action Replay 4.2, 5 and 6 (32 KiB: four 8 KiB banks on /ROML). The bank
-- is chosen by bits 3-4 of the register at $DE00; bits 0-2 stay 0 so the
-- cartridge stays on. No -s needed.
-- Not dumped: the 8 KiB of RAM (bit 5 puts it on /ROML).
cartridge_type = 1

for bank = 0, 3 do
  io_store(0xDE00, bank * 8)
  dump_roml(bank, 0x8000)
end
