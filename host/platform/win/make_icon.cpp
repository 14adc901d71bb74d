// Build tool: draws Brindle's application icon, a cartridge with a brindled
// case and a gold edge connector, at 16 x 16 and 32 x 32 pixels, and writes
// it as a Windows .ico file (one group, two 32-bit images).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

// The picture on a 32-unit canvas; (x, y) is a pixel centre in those units.
Rgba paint(double x, double y) {
    const Rgba clear{0, 0, 0, 0};
    const bool body = x >= 3 && x <= 29 && y >= 4 && y <= 24;
    const bool edge = x >= 7 && x <= 25 && y > 24 && y <= 29;
    if (edge) {
        // Contacts on a dark board.
        bool contact = std::fmod(x - 7, 3.0) < 2.0 && y > 25.5;
        return contact ? Rgba{226, 182, 64, 255} : Rgba{38, 70, 40, 255};
    }
    if (!body) return clear;
    // Rounded corners.
    double cx = x < 6 ? 6 - x : x > 26 ? x - 26 : 0, cy = y < 7 ? 7 - y : 0;
    if (cx * cx + cy * cy > 9.5) return clear;
    // The label.
    if (x >= 8 && x <= 24 && y >= 8 && y <= 15) {
        bool line = (y >= 10.5 && y <= 11.5 && x <= 21) || (y >= 12.5 && y <= 13.5 && x <= 17);
        return line ? Rgba{90, 60, 40, 255} : Rgba{240, 228, 196, 255};
    }
    // A brindled case: dark streaks over tawny brown.
    double streak = std::sin(x * 0.9 + y * 0.45 + std::sin(y * 0.7) * 1.8);
    bool dark = streak > 0.55;
    return dark ? Rgba{74, 44, 24, 255} : Rgba{176, 112, 52, 255};
}

std::vector<uint8_t> image(int size) {
    // BITMAPINFOHEADER, bottom-up BGRA pixels, then the AND mask.
    std::vector<uint8_t> b;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    int mask_row = ((size + 31) / 32) * 4;
    put32(40);
    put32(static_cast<uint32_t>(size));
    put32(static_cast<uint32_t>(size * 2));
    put16(1);
    put16(32);
    put32(0);
    put32(static_cast<uint32_t>(size * size * 4 + mask_row * size));
    put32(0), put32(0), put32(0), put32(0);
    double scale = 32.0 / size;
    std::vector<uint8_t> mask(static_cast<size_t>(mask_row * size), 0);
    for (int row = size - 1; row >= 0; --row) {
        for (int col = 0; col < size; ++col) {
            // Four samples a pixel smooth the small image's edges.
            double r = 0, g = 0, bl = 0, a = 0;
            for (double dy : {0.25, 0.75})
                for (double dx : {0.25, 0.75}) {
                    Rgba p = paint((col + dx) * scale, (row + dy) * scale);
                    r += p.r * p.a, g += p.g * p.a, bl += p.b * p.a, a += p.a;
                }
            uint8_t alpha = static_cast<uint8_t>(a / 4);
            auto channel = [&](double v) { return static_cast<uint8_t>(a > 0 ? v / a : 0); };
            b.push_back(channel(bl));
            b.push_back(channel(g));
            b.push_back(channel(r));
            b.push_back(alpha);
            if (alpha == 0) mask[static_cast<size_t>((size - 1 - row) * mask_row + col / 8)] |= static_cast<uint8_t>(0x80 >> (col % 8));
        }
    }
    b.insert(b.end(), mask.begin(), mask.end());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_icon OUTPUT.ico\n", stderr);
        return 1;
    }
    const int sizes[] = {16, 32};
    std::vector<std::vector<uint8_t>> images;
    for (int s : sizes) images.push_back(image(s));
    std::vector<uint8_t> ico{0, 0, 1, 0, 2, 0};  // reserved, type icon, two images
    uint32_t offset = 6 + 16 * 2;
    for (size_t i = 0; i < images.size(); ++i) {
        uint32_t length = static_cast<uint32_t>(images[i].size());
        uint8_t entry[16] = {static_cast<uint8_t>(sizes[i]), static_cast<uint8_t>(sizes[i]), 0, 0, 1, 0, 32, 0};
        for (int k = 0; k < 4; ++k) entry[8 + k] = static_cast<uint8_t>(length >> (8 * k));
        for (int k = 0; k < 4; ++k) entry[12 + k] = static_cast<uint8_t>(offset >> (8 * k));
        ico.insert(ico.end(), entry, entry + 16);
        offset += length;
    }
    for (const auto& img : images) ico.insert(ico.end(), img.begin(), img.end());
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(ico.data()), static_cast<long>(ico.size()));
    return out ? 0 : 1;
}
