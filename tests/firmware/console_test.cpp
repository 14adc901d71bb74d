// The monitor's text layer, built for the build machine.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "version.h"

namespace {

std::string sent;
// Bytes handed to the sink pile up here; each test compares the pile with the expected output.
int8_t collect(uint8_t c) {
    sent += static_cast<char>(c);
    return 0;
}

class Console : public testing::Test {
protected:
    // Clearing before the sink is installed keeps one test's output out of the next one's
    // comparisons.
    void SetUp() override {
        sent.clear();
        console_sink = collect;
    }
    void TearDown() override { console_sink = nullptr; }
};

TEST_F(Console, LineFeedGoesOutAsCarriageReturnLineFeed) {
    console_put_char('\n');
    console_put_char('\r');
    console_put_char(0);
    // Only the line feed is expanded. A bare CR and a NUL pass through unchanged, so the expected
    // string is built with length 4 to keep the NUL in the comparison.
    EXPECT_EQ(sent, std::string("\r\n\r\0", 4));
}

TEST_F(Console, NoSinkDiscards) {
    console_sink = nullptr;
    console_put_flash_string("lost\n");
    // The sink is restored before the check, and sent stays empty because no byte reached collect.
    console_sink = collect;
    EXPECT_EQ(sent, "");
}

struct NumberCase {
    uint32_t value;
    // A negative radix prints the value as signed, so 0xFFFFFFFF at -10 gives "-1". A negative
    // width pads with zeros and a positive one with spaces. A width shorter than the digits never
    // truncates: 255 at width 1 is still "FF".
    int8_t radix, width;
    const char* text;
};

TEST_F(Console, Numbers) {
    const NumberCase cases[] = {
        {0, 10, 0, "0"},           {0x1FF0, 16, -8, "00001FF0"}, {5, 16, -2, "05"},
        {0xFFFFFFFF, -10, 0, "-1"}, {0xFFFFFFFF, 10, 0, "4294967295"}, {0x80000000, -10, 0, "-2147483648"},
        {static_cast<uint32_t>(-12), -10, 5, "  -12"}, {5, 2, 0, "101"}, {35, 36, 0, "Z"},
        {255, 16, 1, "FF"},
    };
    for (const NumberCase& c : cases) {
        sent.clear();
        console_put_number(c.value, c.radix, c.width);
        EXPECT_EQ(sent, c.text) << c.value << " radix " << int(c.radix) << " width " << int(c.width);
    }
}

TEST_F(Console, Formats) {
    console_printf("%08X:", 0x1FF0);
    EXPECT_EQ(sent, "00001FF0:");
    sent.clear();
    console_printf(" %02X", 5);
    EXPECT_EQ(sent, " 05");
    sent.clear();
    console_printf("Size of data is: 0x%04X\n", 0x2000);
    EXPECT_EQ(sent, "Size of data is: 0x2000\r\n");
    sent.clear();
    console_printf("%d %u %ld %5d %3c|%s|%S|%b %%", 0xFFFF, 0xFFFF, 0x80000000L, -12, 'x', "ram", "flash", 6);
    EXPECT_EQ(sent, "-1 65535 -2147483648   -12 x|ram|flash|110 %");
    sent.clear();
    console_printf("%d.%d.%d\n", BRINDLE_VERSION_MAJOR, BRINDLE_VERSION_MINOR, BRINDLE_VERSION_PATCH);
    EXPECT_EQ(sent, BRINDLE_VERSION_TEXT "\r\n");
}

TEST_F(Console, UnsupportedConversionsEndTheOutput) {
    // Output ends at the first conversion the console does not handle, so only the "ab" before it
    // is sent.
    for (const char* format : {"ab%xcd", "ab%ocd", "ab%-5dcd", "ab%.3dcd", "ab% dcd", "ab%lccd", "ab%"}) {
        sent.clear();
        console_printf(format, 1, 2);
        EXPECT_EQ(sent, "ab") << format;
    }
}

struct ParseCase {
    const char* text;
    uint8_t ok;
    int32_t value;
    size_t stop;  // where the cursor is left
};

TEST(ParseNumber, ReadsTheMonitorsNumbers) {
    // A failed parse can still move the cursor and store a partial value: "12z" leaves 12 with the
    // cursor on 'z'. Values past 32 bits wrap: 4294967297 reads as 1.
    const ParseCase cases[] = {
        {"0x1f", 1, 31, 4},  {"0x1F", 1, 31, 4},  {"017", 1, 15, 3},   {"0b101", 1, 5, 5},
        {"-5", 1, -5, 2},    {"- 5", 1, -5, 3},   {"--5", 1, -5, 3},   {"0", 1, 0, 1},
        {"  42 7", 1, 42, 4}, {"0x", 1, 0, 2},    {"0b", 1, 0, 2},     {"4294967297", 1, 1, 10},
        {"", 0, 0, 0},       {"   ", 0, 0, 3},    {"08", 0, 0, 1},     {"0X1F", 0, 0, 1},
        {"0b2", 0, 0, 2},    {"+5", 0, 0, 0},     {"a1", 0, 0, 0},     {"12z", 0, 12, 2},
        {"1\t", 1, 1, 1},
    };
    for (const ParseCase& c : cases) {
        const char* cursor = c.text;
        // No case expects 99, so each case shows that the parse always writes the value, even on
        // failure.
        int32_t value = 99;
        EXPECT_EQ(parse_number(&cursor, &value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(static_cast<size_t>(cursor - c.text), c.stop) << '"' << c.text << '"';
    }
}

// The second call starts where the first one left the cursor, at the space, and skips that space
// before reading 0x05.
TEST(ParseNumber, ASecondCallReadsTheNextNumber) {
    const char* line = "0xDE00 0x05";
    int32_t address, value;
    ASSERT_TRUE(parse_number(&line, &address));
    ASSERT_TRUE(parse_number(&line, &value));
    EXPECT_EQ(address, 0xDE00);
    EXPECT_EQ(value, 5);
}

}  // namespace
