-- SPDX-License-Identifier: GPL-3.0-or-later
-- Comal-80 (64 or 128 KiB: 16 KiB banks on /ROML and /ROMH). The bank is
-- written to bits 0-2 of $DE00; banks 4-7 are the second EPROM of the
-- 128 KiB cartridges. Pass the size: -s 64 or -s 128.
cartridge_type = 21
sizes_kb(64, 128)

for bank = 0, size_kb // 16 - 1 do
  io_store(0xDE00, bank)
  dump_roml(bank, 0x8000)
  dump_romh(bank, 0xA000)
end
