// The firmware update: the monitor is sent to the board's bootloader and
// avrdude writes the firmware image the host carries.
#pragma once

#include <string>

#include "link.h"

namespace brindle {

// Writes the carried image, then sends the monitor to its bootloader and has
// avrdude write the image through bootloader_port. 1 when avrdude reported
// success.
int update_firmware(Link& link, const std::string& bootloader_port, int timeout_s);

// Writes the carried image to a file that it creates: "brindle32u4.hex", or
// when that name is taken, the first free of "brindle32u4-1.hex" and on.
// Gives the file's name, or empty when no file could be written whole (what
// was made is removed again).
std::string write_firmware_file();

// The outside programming tool for firmware updates. On Windows its three
// components sit in the working directory ("avrdude.conf", "avrdude.exe",
// "libusb0.dll"); elsewhere the program is "avrdude" in the working
// directory or on PATH, with "avrdude.conf" from the working directory when
// there is one (config stays empty: avrdude's own default). False when a
// component is missing.
struct Avrdude {
    std::string program;
    std::string config;
};
bool find_avrdude(Avrdude& avrdude);

}  // namespace brindle
