#include "chip_output.h"

#include "console.h"
#include "flash.h"
#include "port.h"

uint8_t ascii_output;

namespace {

// Sixteen bytes a line: the chip offset, the bytes in hex, then as text.
void put_listing(const uint8_t* block, uint16_t chip_offset) {
    for (uint16_t line = 0; line < CHIP_BLOCK_SIZE; line += 16) {
        const uint8_t* bytes = block + line;
        console_printf(PSTR("%08X:"), chip_offset + line);
        for (uint8_t i = 0; i < 16; ++i) console_printf(PSTR(" %02X"), bytes[i]);
        console_put_char(' ');
        for (uint8_t i = 0; i < 16; ++i) {
            uint8_t c = bytes[i];
            console_put_char(c >= 0x20 && c <= 0x7E ? c : '.');
        }
        console_put_char('\n');
    }
}

}  // namespace

void dump_selected_chip() {
    if (ascii_output) {
        sample_chip_blocks(put_listing);
    } else {
        sample_chip_to_endpoint();
        console_put_char('\n');
    }
}

// The other select rises before this one falls: never both ROMs at once.
void dump_lower_chip() {
    set_romh(1);
    set_roml(0);
    dump_selected_chip();
}

void dump_upper_chip() {
    set_roml(1);
    set_romh(0);
    dump_selected_chip();
}

void dump_by_game_line() {
    uint8_t two_chips = !read_game();
    uint16_t size = two_chips ? 0x4000 : 0x2000;
    if (ascii_output) {
        console_printf(PSTR("Size of data is: 0x%04X\n"), size);
    } else {
        console_put_char(0x00);
        console_put_char(static_cast<uint8_t>(size >> 8));
    }
    dump_lower_chip();
    if (two_chips) dump_upper_chip();
}
