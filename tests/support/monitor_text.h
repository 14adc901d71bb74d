// What the monitor sends, as it arrives on the wire (every line end CR LF):
// the texts every test that talks to a board, or stands in for one, compares
// against.
#pragma once

#include <string>

#include "monitor_protocol.h"
#include "version.h"

namespace testsupport {

const std::string BANNER = "\r\nBrindle monitor for Arduino Pro Micro board (ATMega32U4)\r\n";
const std::string PROMPT = MONITOR_PROMPT;
// The reply to "v", line end included.
const std::string VERSION_REPLY = BRINDLE_VERSION_TEXT "\r\n";
// The reply to "?".
const std::string HELP =
    "[Dumping commands]\r\n"
    " dc - Dump 8k chip contents currently enabled by /ROML, /ROMH, and /IO\r\n"
    "[Convenience dumping commands]\r\n"
    " ds - Dump Standard or Ultimax cartridge contents based on /GAME and /EXROM\r\n"
    " dl - Enable lower 8k chip and dump its contents\r\n"
    " dh - Enable upper 8k chip and dump its contents\r\n"
    "[Signal commands]\r\n"
    " rg - Read the state of the /GAME line\r\n"
    " re - Read the state of the /EXROM line\r\n"
    " sl <value> - Set the state of the /ROML line to value (0-1)\r\n"
    " sh <value> - Set the state of the /ROMH line to value (0-1)\r\n"
    " sa <value> - Set the state of the A12 line to value (0-1)\r\n"
    "[I/O commands]\r\n"
    // one line, split only to keep the source narrow
    " io <address> [<value>] - Get/Set value (0x00-0xFF) at address (0xDE00-0xDFFF) and pulse "
    "/IO1 or /IO2\r\n"
    " ir <address> - Read the value at address (0xDE00-0xDFFF) while /IO1 or /IO2 is pulsed\r\n"
    " pr - Show the I/O accesses since power-up and whether a cartridge was plugged in since\r\n"
    "[Timing commands]\r\n"
    " tc <value> - Set counter pulse duration (us)\r\n"
    " ti <value> - Set IO pulse duration (us)\r\n"
    "[Misc commands]\r\n"
    " ma - Set output mode to ASCII\r\n"
    " mb - Set output mode to binary\r\n"
    "[Misc controls]\r\n"
    " v - Show firmware version\r\n"
    " j - Jump to bootloader\r\n"
    "\r\n";

}  // namespace testsupport
