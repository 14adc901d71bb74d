-- Simons' BASIC (16 KiB: one chip on /ROML, one on /ROMH). A write to $DE00
-- switches to 16 KiB, a read back to 8 KiB; the dump selects each chip
-- itself. No -s needed.
cartridge_type = 4

io_store(0xDE00, 0)
assert_roml()
dump_chip(0, 0x8000)
deassert_roml()
assert_romh()
dump_chip(0, 0xA000)
deassert_romh()
