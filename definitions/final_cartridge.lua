-- The Final Cartridge (16 KiB on /ROML and /ROMH). Any access to $DE00
-- switches it off, to $DF00 on; the dump switches it on first.
-- No -s needed.
cartridge_type = 13

io_store(0xDF00, 0)
assert_roml()
dump_chip(0, 0x8000)
deassert_roml()
assert_romh()
dump_chip(0, 0xA000)
deassert_romh()
