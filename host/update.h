// The firmware update: the monitor is sent to the board's bootloader and
// avrdude writes the firmware image the host carries.
#pragma once

#include <string>

#include "platform.h"

namespace brindle {

int update_firmware(SerialPort& port, const std::string& bootloader_port, int timeout_s);

}  // namespace brindle
