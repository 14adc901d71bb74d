// A USB string descriptor as a device sends it, for comparing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vboard_test {

inline std::vector<uint8_t> string_descriptor(const std::string& s) {
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * s.size()), 0x03};
    for (char c : s) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

}  // namespace vboard_test
