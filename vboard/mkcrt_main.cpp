// brindle-mkcrt: writes a synthetic cartridge image (and, on request, the
// bytes a dump of it gives: its chips in order).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "synthetic.h"

namespace {

// What the command line sets.
struct Settings {
    unsigned size_kb = 0, seed = 1;
    std::string type = "0", out, bin;
};

// One row an option: a new option is a new row. Every option takes the
// argument after it as its value.
struct OptionRow {
    const char* name;
    void (*apply)(Settings& o, const char* value);
};

const OptionRow OPTIONS[] = {
    {"--type", [](Settings& o, const char* v) { o.type = v; }},
    {"--size", [](Settings& o, const char* v) { o.size_kb = static_cast<unsigned>(std::atoi(v)); }},
    {"--seed", [](Settings& o, const char* v) { o.seed = static_cast<unsigned>(std::atoi(v)); }},
    {"--out", [](Settings& o, const char* v) { o.out = v; }},
    {"--bin", [](Settings& o, const char* v) { o.bin = v; }},
};

const char USAGE[] =
    "usage: brindle-mkcrt --out FILE.crt [--type N|NAME] [--size KB] [--seed N] [--bin FILE.bin]\n"
    "  --type  VICE's hardware type number or cartconv's name for it (ulti: Ultimax)\n";

}  // namespace

int main(int argc, char** argv) {
    Settings o;
    // Options come in pairs; a name this version does not know is passed
    // over with its value.
    for (int i = 1; i + 1 < argc; i += 2)
        for (const OptionRow& row : OPTIONS)
            if (std::string(argv[i]) == row.name) row.apply(o, argv[i + 1]);
    if (o.out.empty() || argc % 2 == 0) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    const std::string &type = o.type, &out = o.out, &bin = o.bin;
    const unsigned size_kb = o.size_kb, seed = o.seed;
    try {
        const vboard::CartType* row = vboard::find_cart_type(type, size_kb);
        if (!row) row = vboard::find_cart_type(type, 0);
        if (!row) throw std::runtime_error("no cartridge type " + type);
        vboard::CrtContents image = vboard::synthetic_image(*row, size_kb, seed);
        std::vector<uint8_t> crt = brindle::encode_crt(image);
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(crt.data()), static_cast<long>(crt.size()));
        if (!bin.empty()) {
            std::vector<uint8_t> bytes = vboard::image_bytes(image);
            std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindle-mkcrt: %s\n", e.what());
        return 1;
    }
    return 0;
}
