-- SPDX-License-Identifier: GPL-3.0-or-later
-- Mikro Assembler (8 KiB on /ROML, no banking). No -s needed.
cartridge_type = 28

dump_roml(0, 0x8000)
