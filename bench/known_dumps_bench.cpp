// The list of known dumps: MAME's list as carried read, and dumps of
// several sizes matched against it (every cartridge of the size compared
// chip by chip; the verdict's few lines left out); wall-clock
// milliseconds, the least of 20 runs. The goal: under 50 ms for the load
// and a match together.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "known_dumps.h"
#include "synthetic.h"

namespace {

template <typename F>
double least_ms(F f) {
    double best = 1e9;
    for (int run = 0; run < 20; ++run) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

void known_dumps_figures() {
    const std::string path = SOURCE_DIR "/known/c64_cart.xml";
    brindle::KnownDumps known;
    std::string reason;
    const double load = least_ms([&] {
        if (!brindle::load_known_dumps(path, known, reason)) std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
    });
    std::printf("Known dumps: MAME's list, %zu cartridges read, %zu skipped; least of 20 runs (wall clock)\n",
                known.list.cartridges.size(), known.list.skipped.size());
    std::printf("  load the list                   %8.2f ms\n", load);
    const struct {
        const char* what;
        int type;
        size_t kb;
    } dumps[] = {{"8 KiB plain", 0, 8}, {"16 KiB plain", 0, 16}, {"128 KiB Ocean", 5, 128}, {"512 KiB Ocean", 5, 512}};
    for (const auto& d : dumps) {
        const std::vector<uint8_t> chips = vboard::random_bytes(d.kb * 1024, static_cast<uint32_t>(d.kb));
        const auto same = known.by_size.find(static_cast<uint32_t>(chips.size()));
        const size_t compared = same == known.by_size.end() ? 0 : same->second.size();
        const double match = least_ms([&] { brindle::match_known({&known}, d.type, chips); });
        std::printf("  match a %-14s dump     %8.2f ms   (%3zu cartridges of its size); with the load %6.2f ms "
                    "(goal < 50 ms)\n",
                    d.what, match, compared, load + match);
    }
    const double images = least_ms([&] { brindle::listed_as_images({&known}); });
    std::printf("  the listed chips for identification %5.2f ms\n", images);
}
