-- SPDX-License-Identifier: GPL-3.0-or-later
-- REX Utility (8 KiB on /ROML). A read of $DFC0-$DFFF switches it on (a
-- read below $DFC0 off); the read needs the board's R/W wire.
-- No -s needed.
cartridge_type = 12

io_load(0xDFC0)
dump_roml(0, 0x8000)
