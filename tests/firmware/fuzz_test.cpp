// Fixed-seed fuzzing of the monitor over USB: random serial bytes in random
// packet sizes, and random SETUP packets with abandoned stages and bus
// resets. After every burst the monitor must still answer "v". A few bursts
// run by default; BRINDLE_FUZZ_ROUNDS sets how many for a longer run.
#include <cstdlib>
#include <random>

#include "monitor_fixture.h"

using namespace vboard;
using namespace vboard_test;

namespace {

int rounds() {
    const char* env = std::getenv("BRINDLE_FUZZ_ROUNDS");
    int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 12;
}

class Fuzz : public MonitorTest {
protected:
    // The host makes its peace with the device as a driver would after a
    // fault: halts cleared, configured again if need be, the port reopened;
    // then the monitor's version, on a fresh line.
    void expect_version(int round) {
        for (uint16_t endpoint : {0x03, 0x84}) board->control({0x02, 0x01, 0, endpoint, 0});
        if (board->control({0x80, 0x08, 0, 0, 1}).data != std::vector<uint8_t>{1}) {
            ASSERT_EQ(board->control({0x00, 0x09, 1, 0, 0}).status, ControlResult::ok) << "round " << round;
            board->run_ms(1100);  // the monitor's pause after being configured
        }
        ASSERT_TRUE(board->open_port()) << "round " << round;
        board->type("\r");  // ends a partial line
        board->read_for(300);  // the banner, or what a random command still prints
        board->type("v\r");
        EXPECT_EQ(board->read_until("\r\n> ", 3000), "v\r\n" + testsupport::VERSION_REPLY + "> ") << "round " << round;
    }
    std::mt19937 random{12};
};

TEST_F(Fuzz, RandomSerialBytesInRandomPackets) {
    for (int round = 0; round < rounds(); ++round) {
        for (int packet = 0; packet < 20; ++packet) {
            std::vector<uint8_t> bytes(random() % 65);
            // No "j": the jump to the bootloader would end the session. One
            // draw, looked at and written.
            for (uint8_t& b : bytes) {
                const uint8_t drawn = static_cast<uint8_t>(random() % 256);
                b = drawn == 'j' ? 'k' : drawn;
            }
            board->host().write_packet(std::move(bytes));
        }
        board->run_ms(random() % 20);
        expect_version(round);
    }
}

TEST_F(Fuzz, RandomSetupsWithAbandonedStagesAndBusResets) {
    for (int round = 0; round < rounds(); ++round) {
        for (int request = 0; request < 20; ++request) {
            uint8_t type = static_cast<uint8_t>(random());
            uint8_t code = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 0x24);
            // Addresses as hosts give them (seven bits), and no SET_ADDRESS
            // the host would not follow.
            uint16_t value = static_cast<uint16_t>(random() % 3 == 0 ? random() : random() % 8);
            if (type == 0x00 && code == 0x05) value &= 0x7F;
            vboard::Setup setup{type, code, value, static_cast<uint16_t>(random() % 3 == 0 ? random() : random() % 0x90),
                        static_cast<uint16_t>(random() % 2 ? random() % 300 : random() % 10)};
            switch (random() % 8) {
            case 0: board->host().send_setup_only(setup); break;
            case 1: board->enumerate(); break;
            default: board->host().start_control(setup, std::vector<uint8_t>(setup.length & 0x3F, 0x55)); break;
            }
            board->run_until([&] { return board->host().control_done(); }, 600 * CYCLES_PER_MS);
        }
        expect_version(round);
    }
}

}  // namespace
