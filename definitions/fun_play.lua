-- Fun Play and Power Play cartridges (128 KiB: sixteen 8 KiB banks on /ROML).
-- The register at $DE00 takes bank bits 0-2 in its bits 3-5 and bank bit 3
-- in its bit 0. No -s needed.

for bank = 0, 15 do
  io_store(0xDE00, bit32.bor(bit32.lshift(bit32.band(bank, 7), 3), bit32.rshift(bank, 3)))
  assert_roml()
  dump_chip()
  deassert_roml()
end
