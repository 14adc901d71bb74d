// The checksums that image collections quote for a dump: CRC32 and SHA-1 of
// the ROM data, as lower-case hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindle {

struct Checksums {
    std::string crc32;  // 8 hex digits
    std::string sha1;   // 40 hex digits; empty when the system could not hash
};

Checksums checksums_of(const std::vector<uint8_t>& data);
// The MD5 of the data as lower-case hex (what whole-file lists quote besides);
// empty when the system could not hash.
std::string md5_of(const std::vector<uint8_t>& data);

}  // namespace brindle
