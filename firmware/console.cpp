/*
 * Console output and argument parsing. Every character goes through console_put_char to the
 * function in console_sink, and is dropped when that is null. console_printf reads its format from
 * program memory and hands each number to console_put_number, which stages digits in reverse.
 * parse_number reads command arguments and moves the caller's cursor past what it read.
 */
#include "console.h"

#include <stdarg.h>

#include "flash.h"

ConsoleSink console_sink;

static void send(uint8_t c) {
    if (console_sink) console_sink(c);
}

void console_put_char(uint8_t c) {
    if (c == '\n') send('\r');
    send(c);
}

void console_put_flash_string(const char* s) {
    for (uint8_t c; (c = pgm_read_byte(s)) != 0; ++s) console_put_char(c);
}

void console_put_number(uint32_t value, int8_t radix, int8_t width) {
    // Forty bytes hold 32 binary digits and a sign. A width beyond the buffer is cut to its size.
    char staged[40];  // digits, sign and fill, least significant first
    uint8_t n = 0;
    char fill = ' ';
    bool minus = false;
    if (radix < 0) {
        radix = static_cast<int8_t>(-radix);
        if (static_cast<int32_t>(value) < 0) {
            minus = true;
            // This takes the magnitude in two's complement, so 0xFFFFFFFB (-5) becomes 5.
            value = 0 - value;
        }
    }
    if (width < 0) {
        width = static_cast<int8_t>(-width);
        fill = '0';
    }
    do {
        uint8_t digit = static_cast<uint8_t>(value % static_cast<uint8_t>(radix));
        value /= static_cast<uint8_t>(radix);
        // Digits above nine are capitals: 11 in radix 16 gives 'B'.
        staged[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    } while (value != 0);
    if (minus) staged[n++] = '-';
    while (n < width && n < sizeof staged) staged[n++] = fill;
    while (n > 0) console_put_char(static_cast<uint8_t>(staged[--n]));
}

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    for (;; ++format) {
        uint8_t c = pgm_read_byte(format);
        if (c == 0) break;
        if (c != '%') {
            console_put_char(c);
            continue;
        }
        c = pgm_read_byte(++format);
        if (c == '%') {
            console_put_char('%');
            continue;
        }
        // In "%04X" the leading zero sets zero fill and width 4, and console_put_number is then
        // given -4.
        bool zero_fill = c == '0';
        int8_t width = 0;
        while (c >= '0' && c <= '9') {
            width = static_cast<int8_t>(width * 10 + (c - '0'));
            c = pgm_read_byte(++format);
        }
        if (c < '0') break;  // flags and precisions are not supported
        if (c == 'c') {
            console_put_char(static_cast<uint8_t>(va_arg(args, unsigned int)));
            continue;
        }
        if (c == 's' || c == 'S') {
            const char* s = va_arg(args, const char*);
            if (c == 'S') {
                console_put_flash_string(s);
            } else {
                while (*s) console_put_char(static_cast<uint8_t>(*s++));
            }
            continue;
        }
        uint32_t value;
        if (c == 'l') {
            value = va_arg(args, uint32_t);
            c = pgm_read_byte(++format);
        } else {
            // Without "l" the argument is taken as 16 bits. For %d it is then sign-extended, so
            // 0xFFFF prints as -1.
            value = static_cast<uint16_t>(va_arg(args, unsigned int));
            if (c == 'd') value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
        }
        int8_t radix;
        switch (c) {
        case 'd': radix = -10; break;
        case 'u': radix = 10; break;
        case 'X': radix = 16; break;
        case 'b': radix = 2; break;
        // An unknown conversion letter ends the whole output, not just this conversion.
        default: va_end(args); return;
        }
        console_put_number(value, radix, zero_fill ? static_cast<int8_t>(-width) : width);
    }
    va_end(args);
}

uint8_t parse_number(const char** cursor, int32_t* result) {
    const char* p = *cursor;
    uint32_t value = 0;
    uint8_t radix = 10;
    bool negative = false;
    uint8_t ok = 0;
    for (;;) {
        while (*p == ' ') ++p;
        if (*p != '-') break;
        negative = true;
        ++p;
    }
    if (static_cast<uint8_t>(*p) < 0x20 || *p < '0' || *p > '9') goto done;
    if (*p == '0') {
        ++p;
        // A lone "0" before a space or the line end is zero, and the scan succeeds.
        if (static_cast<uint8_t>(*p) <= 0x20) {
            ok = 1;
            goto done;
        }
        if (*p == 'b') {
            radix = 2;
            ++p;
        } else if (*p == 'x') {
            radix = 16;
            ++p;
        } else {
            // A leading 0 with more digits means octal: "017" gives 15.
            radix = 8;
        }
    }
    for (;; ++p) {
        uint8_t c = static_cast<uint8_t>(*p);
        // A space, NUL or control character ends the number successfully.
        if (c <= 0x20) {
            ok = 1;
            break;
        }
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        uint8_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint8_t>(c - '0');
        else if (c >= 'A' && c <= 'Z')
            digit = static_cast<uint8_t>(c - 'A' + 10);
        else
            break;
        // A digit too large for the radix fails the scan: "0b2" stops at the 2, and "12a" stops at
        // the a.
        if (digit >= radix) break;
        value = value * radix + digit;
    }
done:
    // Each minus sign sets the flag rather than toggling it, so "--5" still gives -5. Values
    // beyond 32 bits keep only their low 32 bits.
    if (negative) value = 0 - value;
    *cursor = p;
    *result = static_cast<int32_t>(value);
    return ok;
}
