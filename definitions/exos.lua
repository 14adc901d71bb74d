-- SPDX-License-Identifier: GPL-3.0-or-later
-- EXOS kernal replacements (8 KiB on /ROMH, an Ultimax cartridge whose
-- chip takes the place of the kernal at $E000). No -s needed.
cartridge_type = 44

dump_romh(0, 0xE000)
