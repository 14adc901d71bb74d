// brindle-mkcrt: writes a synthetic cartridge image (and, on request, the
// bytes a dump of it gives: its chips in order).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "synthetic.h"

int main(int argc, char** argv) {
    unsigned size_kb = 0, seed = 1;
    std::string type = "0", out, bin;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--type") type = argv[i + 1];
        else if (arg == "--size") size_kb = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else if (arg == "--seed") seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else if (arg == "--out") out = argv[i + 1];
        else if (arg == "--bin") bin = argv[i + 1];
    }
    if (out.empty() || argc % 2 == 0) {
        std::fputs("usage: brindle-mkcrt --out FILE.crt [--type N|NAME] [--size KB] [--seed N] [--bin FILE.bin]\n"
                   "  --type  VICE's hardware type number or cartconv's name for it (ulti: Ultimax)\n", stderr);
        return 1;
    }
    try {
        const vboard::CartType* row = vboard::find_cart_type(type, size_kb);
        if (!row) row = vboard::find_cart_type(type, 0);
        if (!row) throw std::runtime_error("no cartridge type " + type);
        vboard::CrtImage image = vboard::synthetic_image(*row, size_kb, seed);
        std::vector<uint8_t> crt = vboard::write_crt(image);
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
