-- Action Replay 4/5/6 style cartridges (32 KiB: four 8 KiB banks on /ROML).
-- The bank is chosen by bits 3-4 of the register at $DE00; bits 0-2 stay 0
-- so the cartridge stays on. No -s needed.

for bank = 0, 3 do
  io_store(0xDE00, bank * 8)
  assert_roml()
  dump_chip()
  deassert_roml()
end
