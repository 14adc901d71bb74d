#include "update.h"

#include <cstdio>

namespace brindle {

// The host does not carry a firmware image yet, so there is nothing to write.
int update_firmware(SerialPort&, const std::string&, int) {
    std::puts("Firmware update failed.");
    return 0;
}

}  // namespace brindle
