#include "port.h"

#include <avr/io.h>

#include "console.h"
#include "flash.h"
#include "vcom.h"

uint8_t counter_pulse_units = 1;
uint8_t io_pulse_units = 128;
uint8_t ascii_output;

namespace {

constexpr uint8_t BUS_D = 0x9F;  // PD0-PD4, PD7
constexpr uint8_t BUS_B = 0x30;  // PB4, PB5
constexpr uint16_t CHIP_SIZE = 8192;
constexpr uint16_t BLOCK_SIZE = 512;

// One delay unit's busy wait: 16 cycles, using the scratch register %[w]
// and the local label 9.
#define WAIT_16_CYCLES        \
    "ldi %[w], 5\n"           \
    "9: dec %[w]\n\t"         \
    "brne 9b\n\t"             \
    "nop\n\t"

// Delay of `units` units of 20 cycles between writing a port bit and writing
// it back. Each unit is the 16-cycle wait plus the loop's compare, increment
// and jump; 0 units leave the 7 cycles of the instructions themselves.
#define PULSE(first, second, port, bit, units)                                      \
    do {                                                                            \
        uint8_t i_, w_;                                                             \
        asm volatile(first " %[p], %[b]\n\t"                                        \
                     "clr %[i]\n\t"                                                 \
                     "rjmp 2f\n"                                                    \
                     "1: " WAIT_16_CYCLES                                           \
                     "inc %[i]\n"                                                   \
                     "2: cp %[i], %[n]\n\t"                                         \
                     "brne 1b\n\t" second " %[p], %[b]"                             \
                     : [i] "=&r"(i_), [w] "=&d"(w_)                                 \
                     : [n] "r"(units), [p] "I"(_SFR_IO_ADDR(port)), [b] "I"(bit)); \
    } while (0)

// The same wait with no edge before or after it.
inline void wait_units(uint8_t units) {
    uint8_t i, w;
    asm volatile("clr %[i]\n\t"
                 "rjmp 2f\n"
                 "1: " WAIT_16_CYCLES
                 "inc %[i]\n"
                 "2: cp %[i], %[n]\n\t"
                 "brne 1b"
                 : [i] "=&r"(i), [w] "=&d"(w)
                 : [n] "r"(units));
}

#define ALWAYS_INLINE inline __attribute__((always_inline))

ALWAYS_INLINE void counter_reset(uint8_t units) { PULSE("sbi", "cbi", PORTF, 4, units); }
ALWAYS_INLINE void counter_step(uint8_t units) { PULSE("sbi", "cbi", PORTF, 5, units); }

void strobe_io1(uint8_t units) {
    PULSE("cbi", "sbi", PORTB, 2, units);
    wait_units(units);
}

void strobe_io2(uint8_t units) {
    PULSE("cbi", "sbi", PORTF, 7, units);
    wait_units(units);
}

inline void set_a12(uint8_t level) {
    if (level) PORTC |= _BV(6);
    else PORTC &= ~_BV(6);
}

void bus_release() {
    DDRD &= ~BUS_D;
    PORTD |= BUS_D;
    DDRB &= ~BUS_B;
    PORTB |= BUS_B;
}

void bus_drive() {
    DDRD |= BUS_D;
    DDRB |= BUS_B;
}

// Gathers D0-D7 from port D in %[d] and port B in %[b] into %[v], by the
// wiring's map; 16 cycles. Split in two so that a pulse of no delay units
// can hold the first 5 cycles.
#define GATHER_FIRST                   \
    "bst %[d], 3\n\t" "bld %[v], 0\n\t" \
    "bst %[d], 2\n\t" "bld %[v], 1\n\t" \
    "bst %[d], 1\n\t"
#define GATHER_REST                                          \
    "bld %[v], 2\n\t"                                        \
    "bst %[d], 0\n\t" "bld %[v], 3\n\t"                       \
    "bst %[d], 4\n\t" "bld %[v], 4\n\t"                       \
    "bst %[d], 7\n\t" "bld %[v], 5\n\t"                       \
    "bst %[b], 4\n\t" "bld %[v], 6\n\t"                       \
    "bst %[b], 5\n\t" "bld %[v], 7\n\t"

// One sample and its clock pulse, for pulses of 1 unit or more: the ports
// are read, the clock rises, and the bits are gathered and stored while it
// is high. The delay fills the rest of the pulse, 16 + 2 + 5 + 20 (units - 1)
// + 2 cycles between the edges (plus the 2 of the edge itself), the last 2
// being `last_two`: the loop's compare or a stand-in. Two-cycle jumps to the
// next instruction stand in for pairs of nops: the loop over two of these
// must stay within a branch's reach.
#define SAMPLE_IN_PULSE(last_two)          \
    "in %[d], %[pind]\n\t"                \
    "in %[b], %[pinb]\n\t"                \
    "sbi %[port], %[clock]\n\t"           \
    GATHER_FIRST GATHER_REST               \
    "st X+, %[v]\n\t"                     \
    "mov %[i], %[n]\n\t"                  \
    "rjmp 3f\n"                           \
    "2: ldi %[w], 5\n"                     \
    "9: dec %[w]\n\t"                      \
    "brne 9b\n\t"                          \
    "rjmp .+0\n"                          \
    "3: dec %[i]\n\t"                     \
    "brne 2b\n\t"                         \
    last_two                               \
    "cbi %[port], %[clock]\n\t"

static_assert(BLOCK_SIZE % 2 == 0, "samples are taken in pairs");

// Samples BLOCK_SIZE bytes into block, one counter clock pulse after each,
// each sample taken right after the previous falling edge. Doing the bit
// gathering and the store inside the pulse makes a sample cost little more
// than its pulse; the loop's compare sits there too, and the loop runs over
// pairs of samples, so that at most its jump stands between a falling edge
// and the next sample. Pulse widths stay those of counter_step. A pulse of
// no units is too short to hold the gathering; its first 5 cycles fill that
// pulse and the rest follows the falling edge.
void sample_block(uint8_t* block, uint8_t units) {
    uint8_t d, b, v, i, w;
    const uint8_t* end = block + BLOCK_SIZE;
    asm volatile("tst %[n]\n\t"
                 "breq 5f\n"
                 "1: " SAMPLE_IN_PULSE("rjmp .+0\n\t")
                 SAMPLE_IN_PULSE("cp r26, %A[end]\n\tcpc r27, %B[end]\n\t")
                 "brne 1b\n\t"
                 "rjmp 6f\n"
                 // units == 0: 5 cycles between the edges.
                 "5: in %[d], %[pind]\n\t"
                 "in %[b], %[pinb]\n\t"
                 "sbi %[port], %[clock]\n\t"
                 GATHER_FIRST
                 "cbi %[port], %[clock]\n\t"
                 GATHER_REST
                 "st X+, %[v]\n\t"
                 "cp r26, %A[end]\n\t"
                 "cpc r27, %B[end]\n\t"
                 "brne 5b\n"
                 "6:"
                 : [d] "=&r"(d), [b] "=&r"(b), [v] "=&r"(v), [i] "=&r"(i), [w] "=&d"(w), "+x"(block)
                 : [n] "r"(units), [end] "r"(end), [pind] "I"(_SFR_IO_ADDR(PIND)),
                   [pinb] "I"(_SFR_IO_ADDR(PINB)), [port] "I"(_SFR_IO_ADDR(PORTF)), [clock] "I"(5)
                 : "memory");
}

void bus_write(uint8_t value) {
    uint8_t d = static_cast<uint8_t>(((value & 0x01) << 3) | ((value & 0x02) << 1) |
                                     ((value & 0x04) >> 1) | ((value & 0x08) >> 3) | (value & 0x10) |
                                     ((value & 0x20) << 2));
    PORTD = static_cast<uint8_t>((PORTD & ~BUS_D) | d);
    PORTB = static_cast<uint8_t>((PORTB & ~BUS_B) | ((value >> 2) & BUS_B));
}

void put_ascii_block(const uint8_t* block, uint16_t chip_offset) {
    for (uint16_t line = 0; line < BLOCK_SIZE; line += 16) {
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

void port_init() {
    bus_release();
    DDRC |= _BV(6);
    DDRF |= _BV(6) | _BV(7) | _BV(4) | _BV(5);
    DDRB |= _BV(6) | _BV(2);
    DDRB &= ~(_BV(3) | _BV(1));
    PORTF |= _BV(6) | _BV(7);
    PORTB |= _BV(6) | _BV(2);
    PORTF &= ~(_BV(4) | _BV(5));
}

void set_roml(uint8_t level) {
    if (level) PORTF |= _BV(6);
    else PORTF &= ~_BV(6);
}

void set_romh(uint8_t level) {
    if (level) PORTB |= _BV(6);
    else PORTB &= ~_BV(6);
}

uint8_t read_game() { return (PINB >> 3) & 1; }
uint8_t read_exrom() { return (PINB >> 1) & 1; }

void dump_selected_chip() {
    uint8_t block[BLOCK_SIZE];
    set_a12(0);
    counter_reset(counter_pulse_units);
    for (uint16_t offset = 0; offset < CHIP_SIZE; offset += BLOCK_SIZE) {
        if (offset == CHIP_SIZE / 2) set_a12(1);  // A0-A11 have wrapped to 0
        sample_block(block, counter_pulse_units);
        if (ascii_output) {
            put_ascii_block(block, offset);
        } else {
            for (uint16_t i = 0; i < BLOCK_SIZE; i += VCOM_PACKET_SIZE)
                vcom_put_block(block + i, VCOM_PACKET_SIZE);
        }
    }
    if (!ascii_output) console_put_char('\n');
}

void dump_lower_chip() {
    set_roml(0);
    set_romh(1);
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

void io_access(uint32_t address, uint8_t has_value, uint8_t value) {
    set_a12(1);
    counter_reset(counter_pulse_units);
    for (uint8_t steps = static_cast<uint8_t>(address); steps != 0; --steps)
        counter_step(counter_pulse_units);
    if (has_value) {
        bus_drive();
        bus_write(value);
    }
    if (address & 0x100) strobe_io2(io_pulse_units);
    else strobe_io1(io_pulse_units);
    if (has_value) bus_release();
}
