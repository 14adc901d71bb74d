#include "checksum.h"

#include <algorithm>
#include <cstdio>
#include <string>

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

bool one_byte_apart(const std::vector<uint8_t>& bytes, const std::string& crc32, const std::string& sha1, size_t& at,
                    uint8_t& value) {
    if (bytes.empty() || crc32.size() != 8 || sha1.empty()) return false;
    const Checksums mine = checksums_of(bytes);
    // For messages of one length, CRC(a) ^ CRC(b) is the CRC, without its
    // start value and final inversion, of a ^ b: for one byte v at offset
    // p that is table[v] carried through the n - 1 - p zero bytes after it.
    // Each zero byte is x -> (x >> 8) ^ table[x & 0xFF], undone by taking
    // the table entry whose top byte x's top byte is.
    const z_crc_t* table = get_crc_table();
    uint32_t syndrome = static_cast<uint32_t>(std::stoul(mine.crc32, nullptr, 16) ^ std::stoul(crc32, nullptr, 16));
    if (syndrome == 0) return false;
    // The table's entries differ in their top byte: it names the entry.
    uint8_t undo[256];
    for (uint32_t i = 0; i < 256; ++i) undo[static_cast<uint32_t>(table[i]) >> 24] = static_cast<uint8_t>(i);
    for (size_t after = 0; after < bytes.size(); ++after) {
        const uint8_t low = undo[syndrome >> 24];
        if (static_cast<uint32_t>(table[low]) == syndrome) {
            std::vector<uint8_t> fixed = bytes;
            const size_t where = bytes.size() - 1 - after;
            fixed[where] ^= low;
            if (checksums_of(fixed).sha1 == sha1) {
                at = where;
                value = fixed[where];
                return true;
            }
        }
        syndrome = ((syndrome ^ static_cast<uint32_t>(table[low])) << 8) | low;
    }
    return false;
}

std::string md5_of(const std::vector<uint8_t>& data) {
    uint8_t digest[MD5_SIZE];
    if (!md5(data.data(), data.size(), digest)) return "";
    char text[2 * MD5_SIZE + 1];
    for (size_t i = 0; i < MD5_SIZE; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

}  // namespace brindle
