// The status line at the bottom of a terminal during a dump: chip n of N,
// bytes, speed and time left. It is drawn below the scrolling lines while a
// chip is read (the read's own line stays open above it) and cleared as the
// read ends, before anything else is printed, so every line of the run reads
// as without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link.h"

namespace brindle {

class ProgressLine : public ChipReadWatcher {
public:
    // Watches the link's chip reads. chips: how many chip commands the run
    // has; columns: the terminal's width (the line is cut to fit).
    ProgressLine(Link& link, size_t chips, int columns);
    ~ProgressLine() override;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A chip is on the disk.
    void chip_done() { ++done_; }
    // The status as it reads at this moment.
    std::string text() const;

    void read_started(const std::string& open_line) override;
    void read_ended() override;

private:
    Link& link_;
    size_t chips_, done_ = 0;
    int columns_;
    uint32_t start_;
    bool shown_ = false;
};

}  // namespace brindle
