-- SPDX-License-Identifier: GPL-3.0-or-later
-- The Final Cartridge III (64 KiB: four 16 KiB banks on /ROML and /ROMH;
-- 256 KiB for the 16-bank versions). The register at $DFFF takes the bank in
-- bits 0-1 (0-3); bit 6 set keeps the NMI line quiet, bits 4 and 5 clear
-- keep 16 KiB mode and bit 7 clear keeps the register visible.
-- Pass the size: -s 64 or -s 256.
cartridge_type = 3
sizes_kb(64, 256)

for bank = 0, size_kb // 16 - 1 do
  io_store(0xDFFF, 0x40 + bank)
  dump_roml(bank, 0x8000)
  dump_romh(bank, 0xA000)
end
