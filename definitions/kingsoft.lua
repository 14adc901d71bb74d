-- SPDX-License-Identifier: GPL-3.0-or-later
-- Kingsoft (24 KiB: bank 0 on /ROML, banks 1 and 2 on /ROMH). A read of
-- $DE00 puts bank 1 on /ROMH, a write bank 2; the read needs the board's
-- R/W wire (with R/W tied low, bank 1 shows only after power-up).
-- No -s needed.
cartridge_type = 54

io_load(0xDE00)
dump_roml(0, 0x8000)
dump_romh(1, 0x8000)
io_store(0xDE00, 0)
dump_romh(2, 0x8000)
