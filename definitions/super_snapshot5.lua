-- SPDX-License-Identifier: GPL-3.0-or-later
-- Super Snapshot V5 (64 or 128 KiB: 16 KiB banks on /ROML and /ROMH). The
-- register at $DE00 takes bank bits 0, 1, 2 in its bits 2, 4, 5; bit 1 set
-- puts ROM rather than RAM on /ROML; bit 3 clear keeps the register.
-- Pass the size: -s 64 or -s 128.
-- Not dumped: the cartridge's RAM (8 or 32 KiB).
cartridge_type = 20
sizes_kb(64, 128)

for bank = 0, size_kb // 16 - 1 do
  local b = bit32.band
  io_store(0xDE00, 0x02 + b(bank, 1) * 4 + b(bank, 2) * 8 + b(bank, 4) * 8)
  dump_roml(bank, 0x8000)
  dump_romh(bank, 0xA000)
end
