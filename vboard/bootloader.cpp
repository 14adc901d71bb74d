#include "bootloader.h"

#include <algorithm>

#include <simavr/sim_avr.h>

namespace vboard {

namespace {
constexpr uint16_t BLOCK_SIZE = 128;
const std::string OK = "\r";
}  // namespace

size_t Bootloader::argument_bytes(uint8_t command) const {
    switch (command) {
    case 'A': return 2;
    case 'H': return 3;
    case 'g': return 3;
    case 'T': case 'x': case 'y': case 'l': return 1;
    case 'B':
        if (pending_.size() < 4) return 3;
        return 3 + static_cast<size_t>(pending_[1] << 8 | pending_[2]);
    default: return 0;
    }
}

std::string Bootloader::receive(uint8_t byte) {
    if (exited_) return {};
    pending_.push_back(byte);
    if (pending_.size() - 1 < argument_bytes(pending_[0])) return {};
    std::vector<uint8_t> args(pending_.begin() + 1, pending_.end());
    uint8_t command = pending_[0];
    pending_.clear();
    return run(command, args);
}

std::string Bootloader::run(uint8_t command, const std::vector<uint8_t>& args) {
    avr_t* avr = mcu_.avr();
    switch (command) {
    case 0x1B: return {};                                 // synchronisation, no answer
    case 'S': return "CATERIN";                           // programmer identifier
    case 'V': return "10";                                // software version
    case 'v': return "?";                                 // no hardware version
    case 'p': return "S";                                 // a serial programmer
    case 'a': return "Y";                                 // address auto-increment
    case 'b': return std::string("Y") + char(BLOCK_SIZE >> 8) + char(BLOCK_SIZE & 0xFF);
    case 't': return std::string("\x44\x00", 2);          // device code list
    case 's': return "\x87\x95\x1E";                     // ATmega32U4, last byte first
    case 'T': case 'P': case 'L': case 'x': case 'y': case 'l': return OK;
    case 'A': address_ = static_cast<uint32_t>(args[0] << 8 | args[1]); return OK;
    case 'H': address_ = static_cast<uint32_t>(args[0] << 16 | args[1] << 8 | args[2]); return OK;
    case 'e':
        for (uint32_t a = 0; a < BOOTLOADER_START; ++a) avr->flash[a] = 0xFF;
        return OK;
    case 'B': {
        size_t size = static_cast<size_t>(args[0] << 8 | args[1]);
        if (args[2] == 'F') {
            for (size_t i = 0; i < size; ++i) {
                uint32_t a = address_ * 2 + static_cast<uint32_t>(i);
                if (a < BOOTLOADER_START) avr->flash[a] = args[3 + i];  // the bootloader keeps itself
            }
            address_ += static_cast<uint32_t>((size + 1) / 2);
        } else {
            address_ += static_cast<uint32_t>(size);  // EEPROM: taken, not kept
        }
        return OK;
    }
    case 'g': {
        size_t size = static_cast<size_t>(args[0] << 8 | args[1]);
        std::string data;
        if (args[2] == 'F') {
            for (size_t i = 0; i < size; ++i) data += static_cast<char>(avr->flash[(address_ * 2 + i) & avr->flashend]);
            address_ += static_cast<uint32_t>((size + 1) / 2);
        } else {
            data.assign(size, '\xFF');
            address_ += static_cast<uint32_t>(size);
        }
        return data;
    }
    case 'F': return "\xFF";  // low fuse
    case 'N': return "\xD8";  // high fuse
    case 'Q': return "\xCB";  // extended fuse
    case 'r': return "\xEC";  // lock bits
    case 'E':
        exited_ = true;
        return OK;
    default: return "?";
    }
}

const std::vector<uint8_t>& BootloaderPort::device_descriptor() {
    static const std::vector<uint8_t> d = {0x12, 0x01, 0x10, 0x01, 0x02, 0x00, 0x00, 0x40, 0x4F,
                                           0x1B, 0x05, 0x92, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    return d;
}

// A communication interface (notifications on endpoint 1) and a data
// interface (bulk OUT 2, bulk IN 3), no strings.
const std::vector<uint8_t>& BootloaderPort::configuration_descriptor() {
    static const std::vector<uint8_t> d = {
        0x09, 0x02, 0x3E, 0x00, 0x02, 0x01, 0x00, 0x80, 0x32,  // configuration
        0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x01, 0x00,  // interface 0: CDC ACM
        0x05, 0x24, 0x00, 0x10, 0x01,                          // header
        0x04, 0x24, 0x02, 0x06,                                // ACM: line coding, break
        0x05, 0x24, 0x06, 0x00, 0x01,                          // union: 0 controls 1
        0x07, 0x05, 0x81, 0x03, 0x10, 0x00, 0x40,              // interrupt IN 1
        0x09, 0x04, 0x01, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00,  // interface 1: data
        0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00,              // bulk OUT 2
        0x07, 0x05, 0x83, 0x02, 0x40, 0x00, 0x00,              // bulk IN 3
    };
    return d;
}

ControlResult BootloaderPort::control(const Setup& setup, const std::vector<uint8_t>& out) {
    ControlResult r;
    r.status = ControlResult::ok;
    auto give = [&](const std::vector<uint8_t>& data) {
        r.data.assign(data.begin(), data.begin() + static_cast<long>(std::min<size_t>(data.size(), setup.length)));
    };
    uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    if (setup.request_type == usb::STANDARD_DEVICE_IN && setup.request == usb::GET_DESCRIPTOR &&
        type == usb::DEVICE_DESCRIPTOR) {
        give(device_descriptor());
    } else if (setup.request_type == usb::STANDARD_DEVICE_IN && setup.request == usb::GET_DESCRIPTOR &&
               type == usb::CONFIGURATION_DESCRIPTOR) {
        give(configuration_descriptor());
    } else if (setup.request_type == usb::STANDARD_DEVICE_IN && setup.request == usb::GET_CONFIGURATION) {
        give({1});
    } else if (setup.request_type == usb::STANDARD_DEVICE_IN && setup.request == usb::GET_STATUS) {
        give({0, 0});
    } else if ((setup.request_type == usb::STANDARD_DEVICE_OUT &&
                (setup.request == usb::SET_ADDRESS || setup.request == usb::SET_CONFIGURATION)) ||
               (setup.request_type == usb::STANDARD_INTERFACE_OUT && setup.request == usb::SET_INTERFACE) ||
               (setup.request_type == usb::CLASS_INTERFACE_OUT && setup.request == usb::SET_CONTROL_LINE_STATE)) {
    } else if (setup.request_type == usb::CLASS_INTERFACE_OUT && setup.request == usb::SET_LINE_CODING &&
               out.size() == line_coding_.size()) {
        line_coding_ = out;
    } else if (setup.request_type == usb::CLASS_INTERFACE_IN && setup.request == usb::GET_LINE_CODING) {
        give(line_coding_);
    } else {
        r.status = ControlResult::stalled;
    }
    return r;
}

void BootloaderPort::receive(const std::vector<uint8_t>& data) {
    for (uint8_t byte : data) {
        std::string reply = bootloader_.receive(byte);
        to_host_.insert(to_host_.end(), reply.begin(), reply.end());
    }
}

}  // namespace vboard
