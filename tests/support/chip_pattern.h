// Chips for tests of the image code, without a board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// n chips of 8 KiB, each filled with its own pattern.
inline std::vector<uint8_t> patterned_chips(size_t n) {
    std::vector<uint8_t> data(n * 0x2000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 0x2000 * 13 + 1);
    return data;
}

}  // namespace testsupport
