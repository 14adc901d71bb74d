// The checksums of a dump or an image: zlib's CRC32 and the system's SHA-1.
#include <gtest/gtest.h>

#include "checksum.h"

using namespace brindle;

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

struct SumCase {
    const char* name;
    std::vector<uint8_t> data;
    const char* crc32;
    const char* sha1;
};

TEST(Checksums, KnownValues) {
    std::vector<uint8_t> counting;
    for (int i = 0; i < 8192; ++i) counting.push_back(static_cast<uint8_t>(i));
    const SumCase cases[] = {
        {"nothing", {}, "00000000", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"check string", bytes_of("123456789"), "cbf43926", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
        {"abc", bytes_of("abc"), "352441c2", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"empty chip", std::vector<uint8_t>(8192, 0), "d8f49994", "0631457264ff7f8d5fb1edc2c0211992a67c73e6"},
        {"counting chip", counting, "b6675307", "ecca46e1a1d0a6012713b09a870d84f695b6d9b0"},
    };
    for (const SumCase& c : cases) {
        Checksums sums = checksums_of(c.data);
        EXPECT_EQ(sums.crc32, c.crc32) << c.name;
        EXPECT_EQ(sums.sha1, c.sha1) << c.name;
    }
}

}  // namespace
