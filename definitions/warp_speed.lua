-- SPDX-License-Identifier: GPL-3.0-or-later
-- Warp Speed (16 KiB on /ROML and /ROMH). It starts on; writes to $DE00 and
-- $DF00 switch it on and off, which the board does not need.
-- No -s needed.
cartridge_type = 16

dump_roml(0, 0x8000)
dump_romh(0, 0xA000)
