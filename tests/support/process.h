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

// A program left running while a test goes on; its output goes to a file.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::string& output_file);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool running();
    // Sends the signal and waits; gives the exit status (-1: killed by it).
    int stop(int signal);

private:
    int pid_ = -1;
    int status_ = -1;
};

}  // namespace testsupport
