-- SPDX-License-Identifier: GPL-3.0-or-later
-- The Final Cartridge (16 KiB on /ROML and /ROMH). Any access to $DE00
-- switches it off, to $DF00 on; the dump switches it on first.
-- No -s needed.
cartridge_type = 13

io_store(0xDF00, 0)
dump_roml(0, 0x8000)
dump_romh(0, 0xA000)
