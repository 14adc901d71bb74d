// One conversation, byte for byte, with the real firmware on brindle-vboard
// and with the stand-in board that the host's tests talk to, both behind a
// pseudo-terminal: what the stand-in says is what the monitor says.
#include <gtest/gtest.h>

#include <memory>

#include "crt.h"
#include "monitor_text.h"
#include "standin.h"
#include "temp_dir.h"
#include "cart_file.h"
#include "virtual_board.h"

namespace {

using namespace testsupport;

// The host's side of one exchange: a line, and what comes between its
// echoed line end and the next prompt.
struct Exchange {
    std::string line, reply;
};

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What a dump run says and a little more, in the order a host says it. The
// board holds a plain 8 KiB cartridge whose chip is the stand-in's first.
const std::vector<Exchange> CONVERSATION = {
    {"v", VERSION_REPLY},
    {"?", HELP},
    {"rg", "1\r\n"},
    {"re", "0\r\n"},
    {"sl 0", "OK\r\n"},
    {"dc", text(standin::chip_contents(0)) + "\r\n"},
    {"sl 1", "OK\r\n"},
    {"io 0xDE00 0x01", "OK\r\n"},
    {"io 0xDF00", "OK\r\n"},
    {"sh 1", "OK\r\n"},
    {"tc 1", "OK\r\n"},
    {"ti 128", "OK\r\n"},
    {"mb", "OK\r\n"},
    {"zz", ""},
    {"", ""},
};

enum class Speaker { stand_in, firmware };

class Conversation : public testing::TestWithParam<Speaker> {
protected:
    // Where the chosen board's port is; empty when it did not come up.
    std::string start() {
        if (GetParam() == Speaker::stand_in) {
            stand_in_ = std::make_unique<standin::Pty>();
            return stand_in_->path();
        }
        vboard::CrtContents image;
        image.exrom = 0;
        image.game = 1;
        image.packets.push_back(vboard::CrtPacket{0, 0, 0x8000, standin::chip_contents(0)});
        testsupport::write_cart(dir_, image);
        board_ = std::make_unique<VirtualBoard>(dir_, std::vector<std::string>{"--cart", dir_ / "cart.crt"});
        return board_->ready() ? board_->link() : "";
    }

    TempDir dir_;
    std::unique_ptr<standin::Pty> stand_in_;
    std::unique_ptr<VirtualBoard> board_;
};

TEST_P(Conversation, RepliesAreTheMonitors) {
    std::string port = start();
    ASSERT_NE(port, "");
    Terminal terminal(port);
    ASSERT_TRUE(terminal.is_open());
    EXPECT_EQ(terminal.read_to_prompt(), BANNER + PROMPT);
    for (const Exchange& e : CONVERSATION)
        EXPECT_EQ(terminal.ask(e.line), e.line + "\r\n" + e.reply + PROMPT) << '"' << e.line << '"';
}

INSTANTIATE_TEST_SUITE_P(Boards, Conversation, testing::Values(Speaker::stand_in, Speaker::firmware),
                         [](const testing::TestParamInfo<Speaker>& info) {
                             return info.param == Speaker::stand_in ? "stand_in" : "firmware";
                         });

}  // namespace
