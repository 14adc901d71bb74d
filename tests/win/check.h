// A small test harness for the programs that run under Wine (GoogleTest is
// not built for Windows here): checks are counted, failures reported with
// their place, and the run ends with "N passed, N failed".
#pragma once

#include <cstdio>

namespace check {

inline int passed = 0, failed = 0;

inline void record(bool ok, const char* what, const char* file, int line) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED %s:%d: %s\n", file, line, what);
    }
}

inline int finish() {
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}

}  // namespace check

#define CHECK(cond) check::record(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
