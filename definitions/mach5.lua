-- SPDX-License-Identifier: GPL-3.0-or-later
-- MACH 5 (8 KiB on /ROML, or 4 KiB read twice over). A write to $DE00
-- switches it on. Pass the size: -s 8 or -s 4.
cartridge_type = 51
sizes_kb(8, 4)

io_store(0xDE00, 0)
if size_kb == 4 then dump_roml(0, 0x8000, 4) else dump_roml(0, 0x8000) end
