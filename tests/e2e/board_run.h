// brindle run against a virtual board that holds dir/cart.crt, with a cache
// of its own in dir (so no run sees another's index of known images).
#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"
#include "virtual_board.h"

inline testsupport::RunResult brindle_with(const testsupport::TempDir& dir, std::vector<std::string> args) {
    testsupport::VirtualBoard board(dir, {"--cart", dir / "cart.crt"});
    if (!board.ready()) return {-1, "", board.log()};
    args.insert(args.begin(), {"/usr/bin/env", "XDG_CACHE_HOME=" + (dir / "cache"), BRINDLE_EXE});
    args.push_back(board.link());
    testsupport::RunResult r = testsupport::run_program(args, dir.path());
    EXPECT_EQ(board.stop(), 0);
    return r;
}
