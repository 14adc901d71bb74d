// The Brindle monitor: start-up, the connection cycle, line input and the
// command set.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/delay.h>

#include "console.h"
#include "flash.h"
#include "port.h"
#include "usb.h"
#include "vcom.h"
#include "version.h"

namespace {

constexpr uint8_t LINE_CAPACITY = 80;  // 79 characters and a NUL
constexpr int16_t HEARTBEAT_TICKS = 50;

int16_t heartbeat_ticks;

const char BANNER[] PROGMEM = "\nBrindle monitor for Arduino Pro Micro board (ATMega32U4)\n";
const char PROMPT[] PROGMEM = "> ";
const char OK[] PROGMEM = "OK\n";
const char KO[] PROGMEM = "KO\n";
const char VERSION_FORMAT[] PROGMEM = "%d.%d.%d\n";
const char STATE_FORMAT[] PROGMEM = "%c\n";
const char HELP[] PROGMEM =
    "[Dumping commands]\n"
    " dc - Dump 8k chip contents currently enabled by /ROML, /ROMH, and /IO\n"
    "[Convenience dumping commands]\n"
    " ds - Dump Standard or Ultimax cartridge contents based on /GAME and /EXROM\n"
    " dl - Enable lower 8k chip and dump its contents\n"
    " dh - Enable upper 8k chip and dump its contents\n"
    "[Signal commands]\n"
    " rg - Read the state of the /GAME line\n"
    " re - Read the state of the /EXROM line\n"
    " sl <value> - Set the state of the /ROML line to value (0-1)\n"
    " sh <value> - Set the state of the /ROMH line to value (0-1)\n"
    "[I/O commands]\n"
    " io <address> [<value>] - Get/Set value (0x00-0xFF) at address (0xDE00-0xDFFF) and pulse "
    "/IO1 or /IO2\n"
    "[Timing commands]\n"
    " tc <value> - Set counter pulse duration (us)\n"
    " ti <value> - Set IO pulse duration (us)\n"
    "[Misc commands]\n"
    " ma - Set output mode to ASCII\n"
    " mb - Set output mode to binary\n"
    "[Misc controls]\n"
    " v - Show firmware version\n"
    " j - Jump to bootloader\n"
    "\n";

void reply(bool ok) { console_put_flash_string(ok ? OK : KO); }

// "sl", "sh", "tc", "ti": one number, or "KO" and no change.
void set_from_number(const char* cursor, void (*apply)(int32_t)) {
    int32_t value;
    bool ok = parse_number(&cursor, &value);
    if (ok) apply(value);
    reply(ok);
}

void set_counter_pulse(int32_t v) { counter_pulse_us = static_cast<uint8_t>(v); }
void set_io_pulse(int32_t v) { io_pulse_us = static_cast<uint8_t>(v); }
void set_roml_level(int32_t v) { set_roml(v != 0); }
void set_romh_level(int32_t v) { set_romh(v != 0); }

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

[[noreturn]] void jump_to_bootloader() {
    cli();
    UDCON = _BV(DETACH);
    USBCON = _BV(FRZCLK);
    UCSR1B = 0;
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
    UCSR1B = 0;
    TWCR = 0;
    DDRB = 0;
    DDRC = 0;
    DDRD = 0;
    DDRE = 0;
    DDRF = 0;
    TWCR = 0;
    PORTB = 0;
    PORTC = 0;
    PORTD = 0;
    PORTE = 0;
    PORTF = 0;
    asm volatile("jmp 0x7000");
    __builtin_unreachable();
}

// Runs one command line. The arguments of two-letter commands start at its
// third character.
void dispatch(const char* line) {
    const char* args = line + 2;
    char second = line[1];
    switch (line[0]) {
    case '?': console_put_flash_string(HELP); return;
    case 'v':
        console_printf(VERSION_FORMAT, BRINDLE_VERSION_MAJOR, BRINDLE_VERSION_MINOR,
                       BRINDLE_VERSION_PATCH);
        return;
    case 'j': jump_to_bootloader();
    case 'd':
        if (second == 'c') dump_selected_chip();
        else if (second == 'l') dump_lower_chip();
        else if (second == 'h') dump_upper_chip();
        else if (second == 's') dump_by_game_line();
        return;
    case 'i':
        if (second == 'o') io_command(args);
        return;
    case 'm':
        if (second == 'a' || second == 'b') {
            output_mode = second == 'a';
            reply(true);
        }
        return;
    case 'r':
        if (second == 'g' || second == 'e')
            console_printf(STATE_FORMAT, '0' + (second == 'g' ? read_game() : read_exrom()));
        return;
    case 's':
        if (second == 'l') set_from_number(args, set_roml_level);
        else if (second == 'h') set_from_number(args, set_romh_level);
        return;
    case 't':
        if (second == 'c') set_from_number(args, set_counter_pulse);
        else if (second == 'i') set_from_number(args, set_io_pulse);
        return;
    }
}

bool host_present() { return usbdev_configuration() && (vcom_signals() & 1); }

void wait_for_host() {
    set_sleep_mode(SLEEP_MODE_IDLE);
    while (!(vcom_signals() & 1)) {
        sleep_enable();
        sleep_cpu();
        sleep_disable();
    }
}

// Reads and runs command lines until the host goes away or sends a NUL.
void command_loop() {
    char line[LINE_CAPACITY];
    for (;;) {
        console_put_flash_string(PROMPT);
        // Nothing follows the prompt until the user types: hand it to the
        // host now instead of when the push delay runs out.
        vcom_push();
        uint8_t length = 0;
        for (;;) {
            while (!vcom_rx_pending())
                if (!host_present()) return;
            int16_t c = vcom_get_byte();
            if (c < 0) continue;
            if (c == 0) return;
            if (c == '\r') {
                line[length] = 0;
                console_put_char('\n');
                _delay_ms(1);
                dispatch(line);
                break;
            }
            if (c == 0x08) {
                if (length > 0) {
                    --length;
                    console_put_char(0x08);
                }
            } else if (c >= 0x20 && length < LINE_CAPACITY - 1) {
                line[length++] = static_cast<char>(c);
                console_put_char(static_cast<uint8_t>(c));
            }
        }
    }
}

}  // namespace

ISR(TIMER0_COMPA_vect) {
    int16_t ticks = static_cast<int16_t>(heartbeat_ticks + 1);
    if (ticks >= HEARTBEAT_TICKS) {
        heartbeat_ticks = 0;
        PORTD ^= _BV(5);
    } else {
        heartbeat_ticks = ticks;
    }
}

int main() {
    cli();
    WDTCSR = _BV(WDCE) | _BV(WDE);
    WDTCSR = 0;
    PORTB = 0xFF;
    PORTC = 0xC0;
    PORTD = 0xFF;
    PORTE = 0x44;
    PORTF = 0xF3;
    CLKPR = _BV(CLKPCE);
    CLKPR = 0;
    TIMSK0 = 0;
    TCCR0A = _BV(WGM01);
    TCCR0B = _BV(CS02) | _BV(CS00);
    OCR0A = 155;
    TIFR0 = _BV(OCF0A);
    TIMSK0 |= _BV(OCIE0A);
    DDRB |= _BV(0);
    PORTB |= _BV(0);
    DDRD |= _BV(5);
    PORTD |= _BV(5);
    port_init();
    usbdev_attach();
    sei();
    while (!usbdev_configuration()) {
    }
    _delay_ms(1000);
    console_sink = vcom_put_byte;
    for (;;) {
        wait_for_host();
        vcom_drop_input();
        console_put_flash_string(BANNER);
        command_loop();
    }
}
