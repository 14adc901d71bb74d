#include "commands.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/delay.h>

#include "chip_output.h"
#include "console.h"
#include "flash.h"
#include "flash_layout.h"
#include "monitor_protocol.h"
#include "port.h"
#include "version.h"

namespace {

const char OK[] PROGMEM = MONITOR_OK "\n";
const char KO[] PROGMEM = MONITOR_KO "\n";
// Built as text at compile time, which costs less flash than formatting it.
const char VERSION[] PROGMEM = BRINDLE_VERSION_TEXT "\n";
const char STATE_FORMAT[] PROGMEM = "%c\n";
const char BYTE_FORMAT[] PROGMEM = "%02X\n";
const char RECORD_HEAD_FORMAT[] PROGMEM = MONITOR_RECORD_LINES " %c%c " MONITOR_RECORD_PLUGGED " %c\n";
const char RECORD_WRITE_FORMAT[] PROGMEM = "w %04X %02X\n";
const char RECORD_READ_FORMAT[] PROGMEM = "r %04X\n";
const char RECORD_FULL[] PROGMEM = MONITOR_RECORD_FULL "\n";

void reply(bool ok) { console_put_flash_string(ok ? OK : KO); }

// "sl", "sh", "tc", "ti": one number, or "KO" and no change.
void set_from_number(const char* cursor, void (*apply)(int32_t)) {
    int32_t value;
    bool ok = parse_number(&cursor, &value);
    if (ok) apply(value);
    reply(ok);
}

// Every handler is given the line from its third character on, where the
// arguments of a two-letter command start.
void dump_chip(const char*) { dump_selected_chip(); }
void dump_lower(const char*) { dump_lower_chip(); }
void dump_upper(const char*) { dump_upper_chip(); }
void dump_sized(const char*) { dump_by_game_line(); }
// Shared rather than inlined into both callers: flash is scarce.
__attribute__((noinline)) void show_level(uint8_t level) {
    console_printf(STATE_FORMAT, '0' + level);
}
void show_game(const char*) { show_level(read_game()); }
void show_exrom(const char*) { show_level(read_exrom()); }
void set_roml_line(const char* args) {
    set_from_number(args, [](int32_t v) { set_roml(v != 0); });
}
void set_romh_line(const char* args) {
    set_from_number(args, [](int32_t v) { set_romh(v != 0); });
}
void set_a12(const char* args) {
    set_from_number(args, [](int32_t v) { set_a12_line(v != 0); });
}
void set_counter_pulse(const char* args) {
    set_from_number(args, [](int32_t v) { counter_pulse_units = static_cast<uint8_t>(v); });
}
void set_io_pulse(const char* args) {
    set_from_number(args, [](int32_t v) { io_pulse_units = static_cast<uint8_t>(v); });
}
void ascii_mode(const char*) {
    ascii_output = 1;
    reply(true);
}
void binary_mode(const char*) {
    ascii_output = 0;
    reply(true);
}
void show_version(const char*) { console_put_flash_string(VERSION); }

void io_command(const char* cursor) {
    int32_t address, value;
    if (!parse_number(&cursor, &address)) {
        reply(false);
        return;
    }
    uint8_t has_value = parse_number(&cursor, &value);
    io_access(static_cast<uint32_t>(address), has_value, static_cast<uint8_t>(value));
    reply(true);
}

// "ir <address>": the byte read during the strobe, as two hex digits.
void io_read_command(const char* cursor) {
    int32_t address;
    if (!parse_number(&cursor, &address)) {
        reply(false);
        return;
    }
    console_printf(BYTE_FORMAT, io_read(static_cast<uint32_t>(address)));
}

// "pr": the lines at power-up (/GAME, /EXROM: 1 high) and whether a
// cartridge was plugged in since, then each access of the record ("r"
// address, or "w" address and value), and "full" when more did not fit.
void show_record(const char*) {
    const PowerUpRecord& r = power_up_record;
    console_printf(RECORD_HEAD_FORMAT, '0' + (r.lines_at_power_up & 1), '0' + (r.lines_at_power_up >> 1),
                   '0' + r.plugged_in);
    for (uint8_t i = 0; i < r.count; ++i) {
        const IoRecordEntry& e = r.entries[i];
        uint16_t address = static_cast<uint16_t>(0xDE00 | (e.address & 0x1FF));
        if (e.address & RECORD_WRITE) console_printf(RECORD_WRITE_FORMAT, address, e.value);
        else console_printf(RECORD_READ_FORMAT, address);
    }
    if (r.full) console_put_flash_string(RECORD_FULL);
}

[[noreturn]] void jump_to_bootloader(const char*) {
    cli();
    UDCON = _BV(DETACH);
    USBCON = _BV(FRZCLK);
    UCSR1B = 0;
    // Long enough for the host to see the device leave before the
    // bootloader attaches as a new one.
    _delay_ms(5);
    EIMSK = 0;
    PCICR = 0;
    SPCR = 0;
    ACSR = 0;
    EECR = 0;
    ADCSRA = 0;
    TIMSK0 = 0;
    TIMSK1 = 0;
    TIMSK3 = 0;
    TIMSK4 = 0;
    TWCR = 0;
    DDRB = 0;
    DDRC = 0;
    DDRD = 0;
    DDRE = 0;
    DDRF = 0;
    PORTB = 0;
    PORTC = 0;
    PORTD = 0;
    PORTE = 0;
    PORTF = 0;
    asm volatile("jmp %0" : : "i"(BOOTLOADER_START));
    __builtin_unreachable();
}

void show_help(const char*);

// One command: the letters that select it (a second letter of 0 is not
// tested, so anything may follow the first), what runs it, and what "?"
// prints for it: its help line, after the heading of the section it opens
// (empty for a command that is not listed).
struct Command {
    char name[2];
    void (*run)(const char* args);
    const char* help;
};

// Section headings, joined at compile time to the help line of the first
// command in each section: a pointer per command for them costs more flash.
#define DUMPING_HEADING "[Dumping commands]\n"
#define CONVENIENCE_HEADING "[Convenience dumping commands]\n"
#define SIGNAL_HEADING "[Signal commands]\n"
#define IO_HEADING "[I/O commands]\n"
#define TIMING_HEADING "[Timing commands]\n"
#define MISC_HEADING "[Misc commands]\n"
#define CONTROLS_HEADING "[Misc controls]\n"

#define TEXT(name, text) const char name[] PROGMEM = text
TEXT(NONE, "");
TEXT(DC_HELP, DUMPING_HEADING
              " dc - Dump 8k chip contents currently enabled by /ROML, /ROMH, and /IO\n");
TEXT(DS_HELP, CONVENIENCE_HEADING
              " ds - Dump Standard or Ultimax cartridge contents based on /GAME and /EXROM\n");
TEXT(DL_HELP, " dl - Enable lower 8k chip and dump its contents\n");
TEXT(DH_HELP, " dh - Enable upper 8k chip and dump its contents\n");
TEXT(RG_HELP, SIGNAL_HEADING
              " rg - Read the state of the /GAME line\n");
TEXT(RE_HELP, " re - Read the state of the /EXROM line\n");
TEXT(SL_HELP, " sl <value> - Set the state of the /ROML line to value (0-1)\n");
TEXT(SH_HELP, " sh <value> - Set the state of the /ROMH line to value (0-1)\n");
TEXT(SA_HELP, " sa <value> - Set the state of the A12 line to value (0-1)\n");
// One line of help: split only to keep the source narrow.
TEXT(IO_HELP, IO_HEADING
              " io <address> [<value>] - Get/Set value (0x00-0xFF) at address (0xDE00-0xDFFF) "
              "and pulse /IO1 or /IO2\n");
TEXT(IR_HELP, " ir <address> - Read the value at address (0xDE00-0xDFFF) while /IO1 or /IO2 is pulsed\n");
TEXT(PR_HELP, " pr - Show the I/O accesses since power-up and whether a cartridge was plugged in since\n");
// "us" as the help has always said it; the units are 1.25 us (see port.h).
TEXT(TC_HELP, TIMING_HEADING
              " tc <value> - Set counter pulse duration (us)\n");
TEXT(TI_HELP, " ti <value> - Set IO pulse duration (us)\n");
TEXT(MA_HELP, MISC_HEADING
              " ma - Set output mode to ASCII\n");
TEXT(MB_HELP, " mb - Set output mode to binary\n");
TEXT(V_HELP, CONTROLS_HEADING
              " v - Show firmware version\n");
TEXT(J_HELP, " j - Jump to bootloader\n");
#undef TEXT
#undef DUMPING_HEADING
#undef CONVENIENCE_HEADING
#undef SIGNAL_HEADING
#undef IO_HEADING
#undef TIMING_HEADING
#undef MISC_HEADING
#undef CONTROLS_HEADING

// In the order of the help text.
#define LETTERS(name) {monitor::name[0], monitor::name[1]}
const Command COMMANDS[] PROGMEM = {
    {LETTERS(DUMP_CHIP), dump_chip, DC_HELP},
    {LETTERS(DUMP_SIZED), dump_sized, DS_HELP},
    {LETTERS(DUMP_LOWER), dump_lower, DL_HELP},
    {LETTERS(DUMP_UPPER), dump_upper, DH_HELP},
    {LETTERS(READ_GAME), show_game, RG_HELP},
    {LETTERS(READ_EXROM), show_exrom, RE_HELP},
    {LETTERS(SET_ROML), set_roml_line, SL_HELP},
    {LETTERS(SET_ROMH), set_romh_line, SH_HELP},
    {LETTERS(SET_A12), set_a12, SA_HELP},
    {LETTERS(IO_ACCESS), io_command, IO_HELP},
    {LETTERS(IO_READ), io_read_command, IR_HELP},
    {LETTERS(POWER_UP_RECORD), show_record, PR_HELP},
    {LETTERS(COUNTER_PULSE), set_counter_pulse, TC_HELP},
    {LETTERS(IO_PULSE), set_io_pulse, TI_HELP},
    {LETTERS(ASCII_OUTPUT), ascii_mode, MA_HELP},
    {LETTERS(BINARY_OUTPUT), binary_mode, MB_HELP},
    {LETTERS(VERSION), show_version, V_HELP},
    {LETTERS(JUMP_TO_BOOTLOADER), jump_to_bootloader, J_HELP},
    {LETTERS(HELP), show_help, NONE},
};
#undef LETTERS

template <typename T> T flash_field(const T& field) {
    static_assert(sizeof(T) == 2, "a flash word");
    return reinterpret_cast<T>(pgm_read_word(&field));
}

// The help text ends with an empty line.
void show_help(const char*) {
    for (const Command& c : COMMANDS) console_put_flash_string(flash_field(c.help));
    console_put_char('\n');
}

}  // namespace

void run_command(const char* line) {
    for (const Command& c : COMMANDS) {
        char first = static_cast<char>(pgm_read_byte(&c.name[0]));
        char second = static_cast<char>(pgm_read_byte(&c.name[1]));
        if (line[0] == first && (second == 0 || line[1] == second)) {
            flash_field(c.run)(line + 2);
            return;
        }
    }
}
