-- SPDX-License-Identifier: GPL-3.0-or-later
-- Westermann Learning (16 KiB on /ROML and /ROMH). It starts as a 16 KiB
-- cartridge; a read of $DF00 would switch /ROMH off for the C64, which the
-- board does not need. No -s needed.
cartridge_type = 11

dump_roml(0, 0x8000)
dump_romh(0, 0xA000)
