// The members of a .zip archive held in memory, read with zlib's minizip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brindle {

// Calls wanted with each member's name (and size); for those it takes,
// take gets the member's bytes. False with a one-line reason for an archive
// that cannot be read whole (damaged, encrypted, a member larger than
// limit or failing its CRC): then nothing of it should be used.
bool read_zip_members(const std::string& archive, size_t limit,
                      const std::function<bool(const std::string& name, uint64_t size)>& wanted,
                      const std::function<void(const std::string& name, std::vector<uint8_t>& bytes)>& take,
                      std::string& reason);

}  // namespace brindle
