// The Brindle monitor: start-up, the connection cycle and line input.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/delay.h>

#include "commands.h"
#include "console.h"
#include "flash.h"
#include "monitor_protocol.h"
#include "port.h"
#include "usb.h"
#include "usb_protocol.h"
#include "vcom.h"

namespace {

constexpr uint8_t LINE_CAPACITY = 80;  // 79 characters and a NUL
constexpr int16_t HEARTBEAT_TICKS = 50;  // LED toggles every 499.2 ms

int16_t heartbeat_ticks;

const char BANNER[] PROGMEM = "\nBrindle monitor for Arduino Pro Micro board (ATMega32U4)\n";
const char PROMPT[] PROGMEM = MONITOR_PROMPT;

bool host_present() { return usbdev_configuration() && (vcom_signals() & usb::DTR); }

void wait_for_host() {
    set_sleep_mode(SLEEP_MODE_IDLE);
    while (!(vcom_signals() & usb::DTR)) {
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
                lines_command_started();
                run_command(line);
                lines_command_ended();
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
    lines_tick();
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
    // A bootloader or a watchdog reset may hand over with the watchdog on;
    // its enable bit only clears within the timed sequence (WDCE and WDE,
    // then the new value four cycles later at most).
    WDTCSR = _BV(WDCE) | _BV(WDE);
    WDTCSR = 0;
    // A pull-up on every pin the 32U4 has, while all are still inputs, so no
    // line floats before port_init drives the cartridge's: port C has only
    // PC6 and PC7, port E only PE2 and PE6, port F lacks PF2 and PF3.
    PORTB = 0xFF;
    PORTC = 0xC0;
    PORTD = 0xFF;
    PORTE = 0x44;
    PORTF = 0xF3;
    // The CKDIV8 fuse, or a bootloader, may leave the clock divided; every
    // delay and pulse width assumes the full 16 MHz.
    CLKPR = _BV(CLKPCE);
    CLKPR = 0;
    // Heartbeat tick: 16 MHz / 1024 / (155 + 1) = 100.16 ticks a second.
    TIMSK0 = 0;
    TCCR0A = _BV(WGM01);
    TCCR0B = _BV(CS02) | _BV(CS00);
    OCR0A = 155;
    TIFR0 = _BV(OCF0A);
    TIMSK0 |= _BV(OCIE0A);
    // Both LEDs are active low: outputs driven high are off.
    DDRB |= _BV(0);
    PORTB |= _BV(0);
    DDRD |= _BV(5);
    PORTD |= _BV(5);
    port_init();
    lines_power_up();
    usbdev_attach();
    sei();
    while (!usbdev_configuration()) {
    }
    // A computer looks at a new serial device for a while after configuring
    // it (drivers binding, port probes that raise DTR briefly); DTR is first
    // tested after this pause, so such a probe draws no banner.
    _delay_ms(1000);
    console_sink = vcom_put_byte;
    for (;;) {
        wait_for_host();
        vcom_drop_input();
        console_put_flash_string(BANNER);
        command_loop();
    }
}
