// The usb-redir bridge while the chip sits in its bootloader: the
// bootloader's own USB device answers the peer at once.
#include "usbredir_bridge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <usbredirparser.h>

namespace vboard {

// While the chip is in its bootloader, simulated time stands still: the
// bootloader answers at once, and the guest's reads take what it said.
void UsbRedirBridge::serve_bootloader() {
    std::vector<uint8_t>& bytes = boot_->to_host();
    while (!reads_.empty() && !bytes.empty()) {
        Transfer t = reads_.front();
        reads_.pop_front();
        size_t n = std::min(t.length, bytes.size());
        usb_redir_bulk_packet_header h{t.endpoint, usb_redir_success, static_cast<uint16_t>(n), 0,
                                       static_cast<uint16_t>(n >> 16)};
        usbredirparser_send_bulk_packet(parser_, t.id, &h, bytes.data(), static_cast<int>(n));
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(n));
    }
    // Its goodbye gets a moment to reach avrdude before the device goes.
    if (!boot_->exited() || !bytes.empty()) return;
    auto now = std::chrono::steady_clock::now();
    if (!boot_exit_) boot_exit_ = now;
    if (now - *boot_exit_ > std::chrono::milliseconds(200)) leave_bootloader();
}

// avrdude said goodbye: the bootloader's device leaves and the chip
// restarts into the flash as written.
void UsbRedirBridge::leave_bootloader() {
    usbredirparser_send_device_disconnect(parser_);
    connected_ = false;
    boot_.reset();
    boot_exit_.reset();
    forget_transfers();
    board_.restart();
    std::printf("Bootloader left; the board restarts\n");
    std::fflush(stdout);
}

}  // namespace vboard
