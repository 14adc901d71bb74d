-- Comal-80 (64 KiB: four 16 KiB banks on /ROML and /ROMH). The bank is
-- written to bits 0-1 of $DE00. No -s needed.

for bank = 0, 3 do
  io_store(0xDE00, bank)
  assert_roml()
  dump_chip()
  deassert_roml()
  assert_romh()
  dump_chip()
  deassert_romh()
end
