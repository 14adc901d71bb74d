#include "part_timing.h"

#include <iterator>

namespace vboard {

std::optional<PartTimes> part_times(const std::string& profile) {
    if (profile == "worst") return PartTimes{};
    // 74HC4040 typical at 5 V; a 150 ns EPROM; fast glue logic.
    if (profile == "typical") return PartTimes{true, 10, 14, 8, 14, 10, 150};
    if (profile == "ideal") return PartTimes{false, 0, 0, 0, 0, 0, 0};
    return std::nullopt;
}

void OutputSettling::changed(Ps from, Ps settled, const PortLines& lines) {
    Change change{from, settled + rom_, lines};
    auto at = changes_.end();
    while (at != changes_.begin() && std::prev(at)->from > from) --at;
    changes_.insert(at, change);
}

OutputSettling::Seen OutputSettling::at(Ps at) {
    Seen seen{std::nullopt, true};
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
        if (it->from > at) continue;
        if (!seen.lines) seen.lines = it->lines;
        if (it->valid > at) {
            seen.valid = false;
            break;
        }
    }
    while (changes_.size() >= 2 && changes_[1].from <= at && changes_[0].valid <= at) changes_.pop_front();
    return seen;
}

}  // namespace vboard
