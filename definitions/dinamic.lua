-- Dinamic cartridges (128 KiB: sixteen 8 KiB banks on /ROML). Bank n is
-- chosen by any access to $DE00 + n. No -s needed.

for bank = 0, 15 do
  io_load(0xDE00 + bank)
  assert_roml()
  dump_chip()
  deassert_roml()
end
