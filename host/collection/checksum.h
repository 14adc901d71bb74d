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

// Whether bytes with one byte changed have the CRC32 and SHA-1 given (lists
// that hold checksums, not bytes, can still tell a single bad byte): true
// with its offset and the value the checksums want. The CRC tells where
// and what; the SHA-1 confirms it.
bool one_byte_apart(const std::vector<uint8_t>& bytes, const std::string& crc32, const std::string& sha1, size_t& at,
                    uint8_t& value);

}  // namespace brindle
