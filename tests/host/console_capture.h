// Runs a piece of the host and keeps what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "link.h"

struct Console {
    int result = -1;
    std::string out, err;
};

// f returns the host operation's result (1 or 0).
template <typename F>
Console capture(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Console c;
    c.result = f();
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// capture of f(link), with a link to port whose clock stands still: every
// command takes no time.
template <typename F>
Console untimed(brindle::SerialPort& port, F f) {
    brindle::Link link(port, brindle::console_reporter(), [] { return 0u; });
    return capture([&] { return f(link); });
}
