-- Simons' BASIC (16 KiB: one chip on /ROML, one on /ROMH). A write to $DE00
-- puts the /ROMH chip in; the dump selects each chip itself. No -s needed.

io_store(0xDE00, 0)
assert_roml()
dump_chip()
deassert_roml()
assert_romh()
dump_chip()
deassert_romh()
