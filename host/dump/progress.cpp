#include "progress.h"

#include <cstdio>

#include "interrupt.h"
#include "platform.h"

namespace brindle {

namespace {

// Where the cursor stands after text, with tab stops every 8 columns.
int column_after(const std::string& text) {
    int column = 0;
    for (char c : text) column = c == '\t' ? (column / 8 + 1) * 8 : column + 1;
    return column;
}

}  // namespace

ProgressLine::ProgressLine(Link& link, size_t chips, int columns)
    : link_(link), chips_(chips), columns_(columns > 1 ? columns : 80), start_(tick_ms()) {
    link_.set_watcher(this);
}

ProgressLine::~ProgressLine() {
    read_ended();
    if (link_.watcher() == this) link_.set_watcher(nullptr);
}

std::string ProgressLine::text() const {
    char line[160];
    size_t current = done_ < chips_ ? done_ + 1 : chips_;
    int n = std::snprintf(line, sizeof line, "chip %zu of %zu, %zu of %zu KiB", current, chips_, done_ * CHIP_SIZE / 1024,
                          chips_ * CHIP_SIZE / 1024);
    uint32_t ms = tick_ms() - start_;
    if (done_ > 0 && ms > 0 && n > 0) {
        double kib_per_s = static_cast<double>(done_ * CHIP_SIZE) / 1024.0 / (ms / 1000.0);
        unsigned left = static_cast<unsigned>(static_cast<double>(ms) / static_cast<double>(done_) *
                                              static_cast<double>(chips_ - done_) / 1000.0 + 0.5);
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", %.1f KiB/s, %u:%02u left", kib_per_s,
                      left / 60, left % 60);
    }
    return line;
}

void ProgressLine::read_started(const std::string& open_line) {
    // A new line below the open one (the screen scrolls when it must), the
    // status on it, then back up to where the open line ends.
    std::string status = text().substr(0, static_cast<size_t>(columns_ - 1));
    std::string drawn = "\n\033[2K" + status + "\033[1A\r";
    int column = column_after(open_line);
    if (column > 0) drawn += "\033[" + std::to_string(column) + "C";
    std::fputs(drawn.c_str(), stdout);
    std::fflush(stdout);
    shown_ = true;
    status_line_shown = 1;
}

void ProgressLine::read_ended() {
    if (!shown_) return;
    // Down to the status, clear it, back up: the cursor keeps its column.
    status_line_shown = 0;
    std::fputs(STATUS_CLEAR, stdout);
    std::fflush(stdout);
    shown_ = false;
}

}  // namespace brindle
