// The collection (-m): a folder of 10,000 generated images (.crt files,
// .crt files zipped three to an archive, .bin files) read the first time, and
// a dump matched against it with the index in place; wall-clock seconds.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "collection.h"
#include "collection_match.h"
#include "crt_image.h"
#include "link.h"
#include "peak_memory.h"
#include "synthetic.h"
#include "temp_dir.h"

namespace {

constexpr int IMAGES = 10000;

struct Made {
    std::vector<uint8_t> chips;
    std::vector<brindle::ChipPlace> places;
};

// Image n: a Magic Desk image of 8, 16, 32 or 64 KiB.
Made image(int n) {
    static const int banks[] = {1, 2, 4, 8};
    Made m;
    int count = banks[n % 4];
    m.chips = vboard::random_bytes(static_cast<size_t>(count) * brindle::CHIP_SIZE, static_cast<uint32_t>(n + 1));
    for (int b = 0; b < count; ++b) m.places.push_back({static_cast<uint16_t>(b), 0x8000, 0x2000});
    return m;
}

std::string crt_text(int n) {
    Made m = image(n);
    std::vector<uint8_t> b =
        brindle::encode_crt(brindle::crt_from_dump(19, "GAME " + std::to_string(n), m.chips, m.places));
    return {b.begin(), b.end()};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds of this process so far, user and system: on a shared machine
// the wall clock also counts the others' work.
double cpu_seconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs f with standard output going nowhere (the report's lines).
template <typename F>
void quietly(F f) {
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO), null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    f();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(null);
    close(saved);
}

}  // namespace

void collection_figures() {
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    // 60 % .crt files, 30 % .crt files zipped three to an archive, 10 % .bin.
    uint64_t bytes = 0;
    for (int n = 0; n < IMAGES;) {
        const std::string sub = "games/" + std::to_string(n / 500) + "/", folder = dir / sub;
        fs::create_directories(folder);
        if (n % 10 < 6) {
            std::string text = crt_text(n);
            bytes += text.size();
            dir.write(sub + std::to_string(n) + ".crt", text);
            ++n;
        } else if (n % 10 < 9) {
            const std::string archive = folder + std::to_string(n) + ".zip";
            zipFile zip = zipOpen(archive.c_str(), 0);
            for (int k = 0; k < 3 && n < IMAGES; ++k, ++n) {
                std::string text = crt_text(n);
                std::string name = std::to_string(n) + ".crt";
                zipOpenNewFileInZip(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
                zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size()));
                zipCloseFileInZip(zip);
            }
            zipClose(zip, nullptr);
            bytes += fs::file_size(archive);
        } else {
            Made m = image(n);
            bytes += m.chips.size();
            dir.write(sub + std::to_string(n) + ".bin", std::string(m.chips.begin(), m.chips.end()));
            ++n;
        }
    }
    const std::string index = dir / "cache/collection.index";
    const std::vector<std::string> paths{dir / "games"};

    brindle::Collection first;
    auto start = std::chrono::steady_clock::now();
    double cpu = cpu_seconds();
    brindle::load_collection(paths, {false, index, {}}, first);
    double scan = seconds_since(start), scan_cpu = cpu_seconds() - cpu;

    // A dump that is image 4321's: the index read, every image compared.
    Made dump = image(4321);
    brindle::Collection again;
    size_t matched = 0;
    double loaded = 0;
    start = std::chrono::steady_clock::now();
    cpu = cpu_seconds();
    quietly([&] {
        brindle::load_collection(paths, {false, index, {}}, again);
        loaded = seconds_since(start);
        matched = brindle::report_known(again, 19, dump.chips, dump.places);
    });
    double indexed = seconds_since(start), indexed_cpu = cpu_seconds() - cpu;

    // One that is none of them: the nearest are read again for their bytes.
    Made other = image(4321);
    other.chips[100] ^= 1;
    start = std::chrono::steady_clock::now();
    quietly([&] { brindle::report_known(again, 19, other.chips, other.places); });
    double nearest = seconds_since(start);
    const size_t reread = again.files_reread;

    // Memory: a DAT of 24 MB of empty elements around one entry, and a
    // .crt of 4 MiB in packets of one byte, each as the only path.
    std::string dat = "<?xml version=\"1.0\"?>\n<datafile>\n";
    for (int i = 0; i < 6000000; ++i) dat += "<a/>";
    dat += "<game name=\"G\"><rom name=\"chip 1.bin\" size=\"8192\" crc=\"01234567\"/></game>\n</datafile>\n";
    dir.write("empty.dat", dat);
    std::string crt = crt_text(0).substr(0, 0x40);
    const std::string packet("CHIP\0\0\0\x11\0\0\0\0\x80\0\0\x01\xEA", 17);
    while (crt.size() + packet.size() <= brindle::MAX_IMAGE_SIZE) crt += packet;
    dir.write("tiny.crt", crt);
    auto peak = [&](const std::string& file) {
        return static_cast<double>(testsupport::peak_growth([&] {
                   brindle::Collection c;
                   brindle::load_collection({dir / file}, {false, "", {}}, c);
               })) /
               (1 << 20);
    };
    const double dat_peak = peak("empty.dat"), crt_peak = peak("tiny.crt");

    std::printf("Collection (-m): %d generated images in %zu files, %.1f MB (wall-clock seconds)\n", IMAGES, first.files,
                static_cast<double>(bytes) / 1e6);
    std::printf("  first scan                      %8.3f s    %7.0f files/s  %6.1f MB/s  (%zu images; CPU %.3f s)\n",
                scan, static_cast<double>(first.files_read) / scan, static_cast<double>(first.bytes_read) / 1e6 / scan,
                first.images.size(), scan_cpu);
    std::printf("  index read and a dump matched   %8.3f s    goal under 1 s  (CPU %.3f s; the index %.3f s, "
                "%zu files from it; %zu exact match)\n",
                indexed, indexed_cpu, loaded, again.files - again.files_read, matched);
    std::printf("  a dump with none: its nearest   %8.3f s    (%zu files read again, one per image shown)\n", nearest,
                reread);
    std::printf("  peak memory, a 24 MB DAT of empty elements   %6.1f MiB more\n", dat_peak);
    std::printf("  peak memory, a 4 MiB .crt of 1-byte packets  %6.1f MiB more\n", crt_peak);
    std::printf("  index size                      %8.1f MB\n", static_cast<double>(fs::file_size(index)) / 1e6);
}
