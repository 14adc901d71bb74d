-- Super Games cartridges (64 KiB: four 16 KiB banks on /ROML and /ROMH).
-- The bank is written to $DF00; bits 2 and 3 (off, lock) stay 0.
-- No -s needed.

for bank = 0, 3 do
  io_store(0xDF00, bank)
  assert_roml()
  dump_chip()
  deassert_roml()
  assert_romh()
  dump_chip()
  deassert_romh()
end
