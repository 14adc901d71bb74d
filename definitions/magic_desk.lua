-- Magic Desk, Domark and HES Australia cartridges: 8 KiB banks on /ROML, the
-- bank number written to $DE00 (bit 7 would switch the cartridge off).
-- Pass the size: -s 32, -s 64, -s 128 (up to 512).

for bank = 0, size_kb // 8 - 1 do
  io_store(0xDE00, bank)
  assert_roml()
  dump_chip()
  deassert_roml()
end
