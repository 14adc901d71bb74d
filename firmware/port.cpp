#include "port.h"

#include <avr/io.h>

#include "monitor_protocol.h"
#include "vcom.h"
#include "pins.h"

using namespace wiring;

uint8_t counter_pulse_units = 1;
uint8_t io_pulse_units = 128;

namespace {

constexpr uint8_t BUS_LOW_BITS = data_mask(BUS_LOW), BUS_HIGH_BITS = data_mask(BUS_HIGH);
constexpr uint16_t CHIP_SIZE = monitor::CHIP_SIZE;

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
#define PULSE(first, second, pin, units)                                            \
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
                     : [n] "r"(units), [p] "I"(port_register(pin.port)), [b] "I"(pin.bit)); \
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

// A port's registers by letter. Inlined with the letter known, each access
// is the single instruction that the register's name would give.
ALWAYS_INLINE volatile uint8_t& pin_of(char port) { return _SFR_IO8(pin_register(port)); }
ALWAYS_INLINE volatile uint8_t& ddr_of(char port) { return _SFR_IO8(ddr_register(port)); }
ALWAYS_INLINE volatile uint8_t& port_of(char port) { return _SFR_IO8(port_register(port)); }

ALWAYS_INLINE void set_line(Pin pin, uint8_t level) {
    if (level) port_of(pin.port) |= pin.mask();
    else port_of(pin.port) &= static_cast<uint8_t>(~pin.mask());
}

ALWAYS_INLINE uint8_t read_line(Pin pin) { return (pin_of(pin.port) >> pin.bit) & 1; }

ALWAYS_INLINE void counter_reset(uint8_t units) { PULSE("sbi", "cbi", COUNTER_RESET, units); }
ALWAYS_INLINE void counter_step(uint8_t units) { PULSE("sbi", "cbi", COUNTER_CLOCK, units); }

void strobe_io1(uint8_t units) {
    PULSE("cbi", "sbi", IO1, units);
    wait_units(units);
}

void strobe_io2(uint8_t units) {
    PULSE("cbi", "sbi", IO2, units);
    wait_units(units);
}

// R/W low only while an I/O write is strobed: flash chips take a chip select
// in a write cycle as a flash command and leave the bus alone, and some
// cartridges switch on the read of an I/O address.
inline void rw_write() { set_line(RW, 0); }
inline void rw_read() { set_line(RW, 1); }

inline void set_a12(uint8_t level) { set_line(A12, level); }

// The slowest parts' settling, 750 ns (a cartridge ROM answers 450 ns after
// its address or select, and the counter's last stage changes 244 ns after
// the counting edge), and the counter pulse's width on top, so that slower
// parts can be given more time with "tc" like the samples within a block.
// Wait this long after changing A12, a select or the counter's reset before
// the bus is sampled, and after the counter's last edge before an I/O strobe.
inline void settle() {
    __builtin_avr_delay_cycles(12);
    wait_units(counter_pulse_units);
}

void bus_release() {
    ddr_of(BUS_LOW) &= static_cast<uint8_t>(~BUS_LOW_BITS);
    port_of(BUS_LOW) |= BUS_LOW_BITS;
    ddr_of(BUS_HIGH) &= static_cast<uint8_t>(~BUS_HIGH_BITS);
    port_of(BUS_HIGH) |= BUS_HIGH_BITS;
}

void bus_drive() {
    ddr_of(BUS_LOW) |= BUS_LOW_BITS;
    ddr_of(BUS_HIGH) |= BUS_HIGH_BITS;
}

// The bits of the data lines, D0 to D7, as asm operands %[d0] to %[d7].
#define DATA_BIT_OPERANDS                                                                         \
    [d0] "I"(DATA[0].bit), [d1] "I"(DATA[1].bit), [d2] "I"(DATA[2].bit), [d3] "I"(DATA[3].bit), \
        [d4] "I"(DATA[4].bit), [d5] "I"(DATA[5].bit), [d6] "I"(DATA[6].bit), [d7] "I"(DATA[7].bit)

// Gathers D0-D7 into %[v] from the levels of the two bus ports, the first
// in %[d] and the second in %[b]; 16 cycles.
#define GATHER                                \
    "bst %[d], %[d0]\n\t" "bld %[v], 0\n\t" \
    "bst %[d], %[d1]\n\t" "bld %[v], 1\n\t" \
    "bst %[d], %[d2]\n\t" "bld %[v], 2\n\t" \
    "bst %[d], %[d3]\n\t" "bld %[v], 3\n\t" \
    "bst %[d], %[d4]\n\t" "bld %[v], 4\n\t" \
    "bst %[d], %[d5]\n\t" "bld %[v], 5\n\t" \
    "bst %[b], %[d6]\n\t" "bld %[v], 6\n\t" \
    "bst %[b], %[d7]\n\t" "bld %[v], 7\n\t"

// The sampling loop: a run of bytes, one counter clock pulse for each. The
// clock is high on entry, the counter at the run's first address and
// settled; it is high again on return, the counter at the next run's.
//
// Each byte is read late in a high phase of the clock and followed by a
// falling edge, a short low phase and a rising edge: a counter that counts
// on the falling edge (the 74HC4040) and one that counts on the rising edge
// have then counted the same pulses at every sample, and the sample comes
// after the whole high phase (the pulse width, 20n + 7 cycles for n units
// of "tc", and at least that of 1 unit) since the later of the two edges.
// The bits of each sample are gathered and stored in the next high phase,
// which they fill with the loop's compare and the delay of the width's
// further units: 27 + 20 (n - 1) cycles high, 4 low.
//
// The loop, with the store of a gathered byte and the 2-cycle test that sets
// Z on the last sample given. It starts with the width's further units, so
// that the first sample of a run, too, comes a whole high phase after the
// edge that the run before it ended with.
#define SAMPLE_LOOP(store, last_test)                                        \
    "rjmp 3f\n"                                                             \
    "1: sbi %[port], %[clock]\n\t" /* rising edge */                        \
    GATHER store                                                            \
    /* 3 cycles, or 3 + 20 per further unit. */                            \
    "3: tst %[m]\n\t"                                                       \
    "breq 5f\n\t"                                                           \
    "mov %[i], %[m]\n"                                                      \
    "2: ldi %[w], 5\n"                                                      \
    "9: dec %[w]\n\t"                                                       \
    "brne 9b\n\t"                                                           \
    "rjmp .+0\n\t"                                                          \
    "dec %[i]\n\t"                                                          \
    "brne 2b\n\t"                                                           \
    "nop\n"                                                                 \
    "5: " last_test                                                         \
    "in %[d], %[pin_low]\n\t" /* the sample, both ports together */         \
    "in %[b], %[pin_high]\n\t"                                              \
    "cbi %[port], %[clock]\n\t" /* falling edge */                          \
    "brne 1b\n\t"                                                           \
    "sbi %[port], %[clock]\n\t" GATHER store

#define SAMPLE_OPERANDS                                                                                 \
    [m] "r"(extra), [pin_low] "I"(pin_register(BUS_LOW)), [pin_high] "I"(pin_register(BUS_HIGH)),     \
        [port] "I"(port_register(COUNTER_CLOCK.port)), [clock] "I"(COUNTER_CLOCK.bit), DATA_BIT_OPERANDS

// Samples size bytes (at least 2) into block.
void sample_block(uint8_t* block, uint16_t size, uint8_t units) {
    uint8_t d, b, v, i, w;
    uint8_t extra = units > 1 ? static_cast<uint8_t>(units - 1) : 0;
    const uint8_t* last = block + size - 1;
    asm volatile(SAMPLE_LOOP("st X+, %[v]\n\t", "cp r26, %A[last]\n\t" "cpc r27, %B[last]\n\t")
                 : [d] "=&r"(d), [b] "=&r"(b), [v] "=&r"(v), [i] "=&r"(i), [w] "=&d"(w), "+x"(block)
                 : [last] "r"(last), SAMPLE_OPERANDS
                 : "memory");
}

// Samples a packet's bytes straight into the data endpoint's bank, opened
// with vcom_packet_begin: the same loop, a store to the bank's FIFO in the
// store's 2 cycles and a count down in the compare's.
void sample_packet(uint8_t units) {
    uint8_t d, b, v, i, w, n = VCOM_PACKET_SIZE;
    uint8_t extra = units > 1 ? static_cast<uint8_t>(units - 1) : 0;
    asm volatile(SAMPLE_LOOP("sts %[fifo], %[v]\n\t", "dec %[n]\n\t" "nop\n\t")
                 : [d] "=&r"(d), [b] "=&r"(b), [v] "=&r"(v), [i] "=&r"(i), [w] "=&d"(w), [n] "+r"(n)
                 : [fifo] "n"(_SFR_MEM_ADDR(UEDATX)), SAMPLE_OPERANDS
                 : "memory");
}

// A12 low and the counter reset to 0, settled, for a chip's first sample.
// Reset with the clock high: the counter comes out at 0 with the clock as
// the sampling loop takes it, whichever edge it counts on.
void start_chip(uint8_t units) {
    set_a12(0);
    set_line(COUNTER_CLOCK, 1);
    counter_reset(units);
    settle();
}

// Before the sample at offset: A12 high at the chip's upper half, where
// A0-A11 have wrapped to 0.
ALWAYS_INLINE void next_half(uint16_t offset) {
    if (offset == CHIP_SIZE / 2) {
        set_a12(1);
        settle();
    }
}

// Puts value's bits on the data lines' port bits, the other bits of both
// ports as they are.
void bus_write(uint8_t value) {
    uint8_t low = port_of(BUS_LOW), high = port_of(BUS_HIGH);
    asm("bst %[v], 0\n\t" "bld %[l], %[d0]\n\t"
        "bst %[v], 1\n\t" "bld %[l], %[d1]\n\t"
        "bst %[v], 2\n\t" "bld %[l], %[d2]\n\t"
        "bst %[v], 3\n\t" "bld %[l], %[d3]\n\t"
        "bst %[v], 4\n\t" "bld %[l], %[d4]\n\t"
        "bst %[v], 5\n\t" "bld %[l], %[d5]\n\t"
        "bst %[v], 6\n\t" "bld %[h], %[d6]\n\t"
        "bst %[v], 7\n\t" "bld %[h], %[d7]"
        : [l] "+r"(low), [h] "+r"(high)
        : [v] "r"(value), DATA_BIT_OPERANDS);
    port_of(BUS_LOW) = low;
    port_of(BUS_HIGH) = high;
}

constexpr Pin OUTPUTS[] = {A12, ROML, ROMH, IO1, IO2, COUNTER_RESET, COUNTER_CLOCK, RW};
constexpr Pin INPUTS[] = {GAME, EXROM};
constexpr Pin RELEASED_HIGH[] = {ROML, ROMH, IO1, IO2, RW};
constexpr Pin IDLE_LOW[] = {COUNTER_RESET, COUNTER_CLOCK};

template <unsigned N>
constexpr uint8_t mask_on(char port, const Pin (&pins)[N]) {
    uint8_t mask = 0;
    for (const Pin& pin : pins)
        if (pin.port == port) mask = static_cast<uint8_t>(mask | pin.mask());
    return mask;
}

// One port's share of the control lines. The masks are worked out when
// compiling, so a port without such lines costs nothing.
template <char PORT>
ALWAYS_INLINE void init_directions() {
    constexpr uint8_t outputs = mask_on(PORT, OUTPUTS), inputs = mask_on(PORT, INPUTS);
    if (outputs) ddr_of(PORT) |= outputs;
    if (inputs) ddr_of(PORT) &= static_cast<uint8_t>(~inputs);
}

template <char PORT>
ALWAYS_INLINE void init_levels() {
    constexpr uint8_t high = mask_on(PORT, RELEASED_HIGH), low = mask_on(PORT, IDLE_LOW);
    if (high) port_of(PORT) |= high;
    if (low) port_of(PORT) &= static_cast<uint8_t>(~low);
}

}  // namespace

// The levels before the directions: a select, a strobe or R/W that became
// an output first would be driven low for a moment, a strobe or a write
// cycle to the cartridge.
void port_init() {
    bus_release();
    init_levels<'B'>();
    init_levels<'C'>();
    init_levels<'D'>();
    init_levels<'E'>();
    init_levels<'F'>();
    init_directions<'B'>();
    init_directions<'C'>();
    init_directions<'D'>();
    init_directions<'E'>();
    init_directions<'F'>();
}

void set_roml(uint8_t level) { set_line(ROML, level); }
void set_romh(uint8_t level) { set_line(ROMH, level); }
void set_a12_line(uint8_t level) { set_a12(level); }

uint8_t read_game() { return read_line(GAME); }
uint8_t read_exrom() { return read_line(EXROM); }

void sample_chip_to_endpoint() {
    const uint8_t units = counter_pulse_units;
    start_chip(units);
    for (uint16_t offset = 0; offset < CHIP_SIZE; offset += VCOM_PACKET_SIZE) {
        next_half(offset);
        uint8_t sreg;
        if (vcom_packet_begin(sreg)) {
            sample_packet(units);
            vcom_packet_end(sreg);
        } else {
            uint8_t block[VCOM_PACKET_SIZE];  // the host takes nothing: keep the counter in step
            sample_block(block, VCOM_PACKET_SIZE, units);
        }
    }
}

void sample_chip_blocks(ChipBlockSink put_block) {
    uint8_t block[CHIP_BLOCK_SIZE];
    const uint8_t units = counter_pulse_units;
    start_chip(units);
    for (uint16_t offset = 0; offset < CHIP_SIZE; offset += CHIP_BLOCK_SIZE) {
        next_half(offset);
        sample_block(block, CHIP_BLOCK_SIZE, units);
        put_block(block, offset);
    }
}

namespace {

void record_access(uint32_t address, uint8_t write, uint8_t value) {
    uint16_t key = static_cast<uint16_t>((address & 0x1FF) | (write ? RECORD_WRITE : 0));
    if (!write) value = 0;
    PowerUpRecord& r = power_up_record;
    for (uint8_t i = 0; i < r.count; ++i)
        if (r.entries[i].address == key && r.entries[i].value == value) return;
    if (r.count == POWER_UP_RECORD_SIZE) {
        r.full = 1;
        return;
    }
    r.entries[r.count].address = key;
    r.entries[r.count].value = value;
    ++r.count;
}

// A12 high and the counter at the address's low byte, settled.
void io_position(uint32_t address) {
    set_a12(1);
    // Reset with the clock low, then whole pulses: a counter counting on
    // either edge stands at the address's low byte after the last.
    set_line(COUNTER_CLOCK, 0);
    counter_reset(counter_pulse_units);
    for (uint8_t steps = static_cast<uint8_t>(address); steps != 0; --steps)
        counter_step(counter_pulse_units);
    settle();
}

// The data lines as one byte.
uint8_t bus_sample() {
    uint8_t d = pin_of(BUS_LOW), b = pin_of(BUS_HIGH), v = 0;
    asm(GATHER : [v] "+r"(v) : [d] "r"(d), [b] "r"(b), DATA_BIT_OPERANDS);
    return v;
}

}  // namespace

PowerUpRecord power_up_record;

void io_access(uint32_t address, uint8_t has_value, uint8_t value) {
    record_access(address, has_value, value);
    // A store is an I/O write cycle as a C64 makes it: neither ROM selected
    // while R/W is low (a flash chip takes a select in a write cycle for a
    // command). The selects go back as they were once the bus is released.
    uint8_t roml = port_of(ROML.port) & ROML.mask(), romh = port_of(ROMH.port) & ROMH.mask();
    if (has_value) {
        set_roml(1);
        set_romh(1);
    }
    io_position(address);
    if (has_value) {
        bus_drive();
        bus_write(value);
        rw_write();
    }
    if (address & 0x100) strobe_io2(io_pulse_units);
    else strobe_io1(io_pulse_units);
    if (has_value) {
        rw_read();
        bus_release();
        set_roml(roml);
        set_romh(romh);
    }
}

uint8_t io_read(uint32_t address) {
    record_access(address, 0, 0);
    io_position(address);
    // Low for the strobe's width, then the settle time the slowest parts
    // take from a select to their data, sampled, and high as long again.
    const uint8_t units = io_pulse_units;
    const bool io2 = address & 0x100;
    if (io2) set_line(IO2, 0);
    else set_line(IO1, 0);
    wait_units(units);
    settle();
    uint8_t value = bus_sample();
    if (io2) set_line(IO2, 1);
    else set_line(IO1, 1);
    wait_units(units);
    return value;
}

uint8_t read_lines() { return static_cast<uint8_t>(read_line(GAME) | read_line(EXROM) << 1); }

namespace {

volatile uint8_t command_running;
volatile uint8_t lines_left;  // as the last command (or power-up) left them
uint8_t low_ticks;           // ticks in a row a line has been low that was not

}  // namespace

void lines_power_up() {
    // The pull-ups have been on since start-up; a few more microseconds
    // for a line nothing drives to rise.
    __builtin_avr_delay_cycles(320);
    lines_left = power_up_record.lines_at_power_up = read_lines();
}

void lines_command_started() { command_running = 1; }

void lines_command_ended() {
    lines_left = read_lines();
    low_ticks = 0;
    command_running = 0;
}

// Two ticks in a row (10 to 20 ms), longer than any cartridge holds a
// line low by itself after a read (Epyx FastLoad's capacitor: 0.5 ms).
void lines_tick() {
    if (command_running) return;
    if (static_cast<uint8_t>(~read_lines() & lines_left & 3) == 0) {
        low_ticks = 0;
        return;
    }
    if (++low_ticks >= 2) power_up_record.plugged_in = 1;
}
