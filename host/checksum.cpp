/*
 * Turns a ROM dump into the lower-case hex CRC32 and SHA-1 that image lists quote, and an MD5 the
 * same way. The CRC comes from zlib, fed in pieces of at most 1 GiB. The SHA-1 and MD5 come from
 * the platform's hash calls. When a hash fails its string is left empty, but the CRC is still
 * given.
 */
#include "checksum.h"

#include <algorithm>
#include <cstdio>

#include <zlib.h>

#include "platform.h"

namespace brindle {

Checksums checksums_of(const std::vector<uint8_t>& data) {
    // zlib's crc32 takes a uInt count; larger inputs go in pieces.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t done = 0; done < data.size();) {
        uInt piece = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
        crc = crc32(crc, data.data() + done, piece);
        done += piece;
    }
    Checksums sums;
    // One buffer serves both: its first 9 bytes hold the CRC's 8 digits, then all 41 hold the
    // SHA-1's 40 digits and terminator.
    char text[2 * SHA1_SIZE + 1];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
    sums.crc32 = text;
    uint8_t digest[SHA1_SIZE];
    if (sha1(data.data(), data.size(), digest)) {
        for (size_t i = 0; i < SHA1_SIZE; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
        sums.sha1 = text;
    }
    return sums;
}

std::string md5_of(const std::vector<uint8_t>& data) {
    uint8_t digest[MD5_SIZE];
    if (!md5(data.data(), data.size(), digest)) return "";
    char text[2 * MD5_SIZE + 1];
    for (size_t i = 0; i < MD5_SIZE; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

}  // namespace brindle
