-- SPDX-License-Identifier: GPL-3.0-or-later
-- Pagefox (64 KiB: two 32 KiB EPROMs, four 16 KiB banks on /ROML and
-- /ROMH). A write to $DE80 selects the bank: bit 1 the half of an EPROM,
-- bits 2-3 the EPROM (2 would be the RAM); bit 4 (off) stays 0.
-- No -s needed.
cartridge_type = 53

for bank = 0, 3 do
  io_store(0xDE80, (bank % 2) * 2 + (bank // 2) * 4)
  dump_roml(bank, 0x8000)
  dump_romh(bank, 0xA000)
end
io_store(0xDE80, 0)
