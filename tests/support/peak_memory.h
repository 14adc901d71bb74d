// How far a piece of work makes the resident memory grow at its peak, for
// tests and the benchmark to show memory as bytes (Linux: /proc).
#pragma once

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace testsupport {

// The bytes the resident set grew by at its peak while f ran, in a process
// of its own (forked, its output to nowhere) so that nothing before counts;
// -1 when it could not be told (no /proc/self/clear_refs to start from).
inline long long peak_growth(const std::function<void()>& f) {
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(out[0]);
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(1);
        auto kib = [](const char* field) {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line))
                if (line.compare(0, std::strlen(field), field) == 0) return std::atoll(line.c_str() + std::strlen(field));
            return -1LL;
        };
        // Free memory the parent left resident would be taken again unseen:
        // it goes back to the system first.
        malloc_trim(0);
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5" << std::flush;  // the peak starts again from here
        if (!clear) _exit(1);
        const long long before = kib("VmRSS:");
        f();
        const long long grown = (kib("VmHWM:") - before) * 1024;
        _exit(write(out[1], &grown, sizeof grown) == sizeof grown ? 0 : 1);
    }
    close(out[1]);
    long long grown = -1;
    if (read(out[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return grown;
}

}  // namespace testsupport
