// The firmware update: the monitor is sent to the board's bootloader and
// avrdude writes the firmware image the host carries.
#pragma once

#include <string>

#include "platform.h"

namespace brindle {

// Sends the monitor to its bootloader and has avrdude write the carried
// image through bootloader_port. 1 when avrdude reported success.
int update_firmware(SerialPort& port, const std::string& bootloader_port, int timeout_s);

// Writes the carried image to "brindle32u4.hex"; 1 when all of it went.
int write_firmware_file();
void remove_firmware_file();

}  // namespace brindle
