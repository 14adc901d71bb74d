// The members of a .zip archive held in memory, read with zlib's minizip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brindle {

// What one archive may unpack: each member taken at most member bytes, all
// of them together at most total bytes, at most count members taken.
struct ZipLimits {
    size_t member = 0;
    uint64_t total = 0;
    size_t count = 0;
};

// Calls wanted with each member's name, whole whatever its length (and its
// size); for those it takes, take gets the member's bytes. False with a
// one-line reason for an archive that cannot be read whole (damaged,
// encrypted, a member failing its CRC) or past one of the limits: then
// nothing of it should be used.
bool read_zip_members(const std::string& archive, const ZipLimits& limits,
                      const std::function<bool(const std::string& name, uint64_t size)>& wanted,
                      const std::function<void(const std::string& name, std::vector<uint8_t>& bytes)>& take,
                      std::string& reason);

}  // namespace brindle
