// Cartridge images in VICE's .crt form: the host's image (crt_image.h),
// read with the checks of what the models can load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crt_image.h"

namespace vboard {

using brindle::CrtContents;
using brindle::CrtPacket;

// Throws std::runtime_error with a one-line reason. What VICE passes over
// in a file is left out and said in warning (see brindle::decode_crt).
CrtContents parse_crt(const std::vector<uint8_t>& bytes, std::string* warning = nullptr);
CrtContents read_crt(const std::string& path, std::string* warning = nullptr);

}  // namespace vboard
