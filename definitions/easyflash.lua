-- SPDX-License-Identifier: GPL-3.0-or-later
-- EasyFlash (1 MiB of flash: 64 banks of 8 KiB on /ROML and 8 KiB on /ROMH).
-- The bank is written to $DE00. Flash answers read cycles only: the board
-- needs its R/W wire (a board with R/W tied low reads 0xFF). Dumps every
-- bank, empty ones as 0xFF; pass -s with the size in KiB to stop earlier
-- (-s 512 dumps banks 0-31). Not dumped: the 256 bytes of RAM at $DF00.
cartridge_type = 32

local banks = 64
if size_kb > 8 and size_kb < 1024 then
  banks = size_kb // 16
end
for bank = 0, banks - 1 do
  io_store(0xDE00, bank)
  dump_roml(bank, 0x8000)
  dump_romh(bank, 0xA000)
end
