-- SPDX-License-Identifier: GPL-3.0-or-later
-- Epyx FastLoad (8 KiB on /ROML). A capacitor holds /EXROM low only for a
-- while after a read of /ROML or of $DE00: an idle cartridge shows /GAME
-- and /EXROM both high, as an empty slot does. So this definition does not
-- look at the lines; it reads $DE00 to wake the cartridge (the read needs
-- the board's R/W wire) and dumps. No -s needed.
cartridge_type = 10

io_load(0xDE00)
dump_roml(0, 0x8000)
