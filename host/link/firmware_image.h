// The monitor firmware the host carries: Intel HEX text, as one
// NUL-terminated string. The update writes all of it, the NUL included.
#pragma once

#include <cstddef>

namespace brindle {

extern const char firmware_image[];
extern const size_t firmware_image_size;  // the text and its NUL

}  // namespace brindle
