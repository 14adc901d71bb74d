-- Mikro Assembler (8 KiB on /ROML, no banking). No -s needed.
cartridge_type = 28

assert_roml()
dump_chip(0, 0x8000)
deassert_roml()
