-- SPDX-License-Identifier: GPL-3.0-or-later
-- Simons' BASIC (16 KiB: one chip on /ROML, one on /ROMH). A write to $DE00
-- switches to 16 KiB, a read back to 8 KiB; the dump selects each chip
-- itself. No -s needed.
cartridge_type = 4

io_store(0xDE00, 0)
dump_roml(0, 0x8000)
dump_romh(0, 0xA000)
