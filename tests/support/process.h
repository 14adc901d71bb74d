// Runs a program to its end and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out, err;
};

// argv[0] is the program's path. cwd empty: the current folder.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd = {});

}  // namespace testsupport
