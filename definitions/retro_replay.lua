-- SPDX-License-Identifier: GPL-3.0-or-later
-- Retro Replay (flash: 32 or 64 KiB of 8 KiB banks). $DE00 takes bank
-- bits 0-1 in its bits 3-4 and bank bit 2 in bit 7; bits 0-2 and 5 stay 0
-- (8 KiB mode, ROM, on). Flash answers read cycles only: the board needs
-- its R/W wire. Pass the size: -s 32 or -s 64.
-- Not dumped: the 32 KiB of RAM, and the upper 64 KiB of 128 KiB flash
-- chips (reached only with the cartridge's bank jumper set).
cartridge_type = 36
sizes_kb(32, 64)

for bank = 0, size_kb // 8 - 1 do
  io_store(0xDE00, bit32.band(bank, 3) * 8 + bit32.band(bank, 4) * 32)
  dump_roml(bank, 0x8000)
end
