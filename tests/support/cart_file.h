// A cartridge image written where a test's virtual board can load it.
#pragma once

#include <string>
#include <vector>

#include "crt.h"
#include "temp_dir.h"

namespace testsupport {

// Writes the image as a .crt into dir under name; gives its path.
inline std::string write_cart(const TempDir& dir, const vboard::CrtContents& image,
                              const std::string& name = "cart.crt") {
    std::vector<uint8_t> crt = brindle::encode_crt(image);
    return dir.write(name, std::string(crt.begin(), crt.end()));
}

}  // namespace testsupport
