-- Super Games cartridges (64 KiB: four 16 KiB banks on /ROML and /ROMH).
-- The bank is written to $DF00; bits 2 and 3 (off, lock) stay 0.
-- No -s needed.
cartridge_type = 8

for bank = 0, 3 do
  io_store(0xDF00, bank)
  assert_roml()
  dump_chip(bank, 0x8000)
  deassert_roml()
  assert_romh()
  dump_chip(bank, 0xA000)
  deassert_romh()
end
