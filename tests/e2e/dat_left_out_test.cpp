// -d after a dump on the virtual board: a cartridge with a data line broken
// for good goes in no DAT, and the run says so; the same cartridge whole
// does.
#include <gtest/gtest.h>

#include <filesystem>

#include "cart_file.h"
#include "process.h"
#include "synthetic.h"
#include "temp_dir.h"
#include "virtual_board.h"

namespace {

using testsupport::TempDir;
using testsupport::VirtualBoard;

TEST(DatLeftOut, ADumpWithABrokenLineGoesInNoDat) {
    const vboard::CrtContents image = vboard::synthetic_image(19, 64, 5);  // Magic Desk, 64 KiB
    for (bool broken : {true, false}) {
        TempDir dir;
        testsupport::write_cart(dir, image);
        std::vector<std::string> board_args{"--cart", dir / "cart.crt"};
        if (broken) board_args.insert(board_args.end(), {"--fault", "D3=low"});
        VirtualBoard board(dir, board_args);
        ASSERT_TRUE(board.ready()) << board.log();
        testsupport::RunResult r = testsupport::run_program(
            {BRINDLE_EXE, "-p", "-f", "magic_desk.lua", "-s", "64", "-n", "Game", "-d", "list.dat", board.link()},
            dir.path());
        board.stop();
        if (broken) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("Broken line: D3"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("The dump is left out of the DAT file \"list.dat\": a line of the cartridge is "
                                 "broken.\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "list.dat"));
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("Added \"Game\" to the DAT file \"list.dat\".\n"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
