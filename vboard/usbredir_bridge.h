// The virtual board's USB device offered to a real USB stack: a QEMU
// usb-redir device connects to a unix socket and the guest's kernel becomes
// the board's host. usbredir messages become transactions of the board's
// own host model on the simulated bus: SETUPs into endpoint 0 (with the
// SET_ADDRESS after each reset and the SET_CONFIGURATION that QEMU sends as
// messages of their own), bulk OUT packet by packet with the reply held back
// until the firmware has taken the last one, bulk IN requests completed
// from the banks the firmware commits and left pending while it has
// nothing. Frames come from the board's clock; the device goes away and
// comes back as the firmware detaches and attaches. After the monitor's
// "j" the bootloader's own USB device takes its place until avrdude is
// done, and the board restarts. One class in three files: the socket and
// the loop (usbredir_socket.cpp), the translation (usbredir_bridge.cpp) and
// the bootloader's device (usbredir_bootloader.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <usbredirproto.h>

#include "board.h"
#include "bootloader.h"

struct usbredirparser;

namespace vboard {

class UsbRedirBridge {
public:
    // Listens on a unix socket at path; throws std::runtime_error when the
    // path is taken or the socket cannot be made.
    UsbRedirBridge(Board& board, std::string path);
    ~UsbRedirBridge();
    UsbRedirBridge(const UsbRedirBridge&) = delete;
    UsbRedirBridge& operator=(const UsbRedirBridge&) = delete;

    // Runs the board and serves one usb-redir peer at a time until stop is
    // set. In real time, simulated time follows the wall clock; otherwise
    // it runs free.
    void serve(const std::atomic<bool>& stop, bool real_time);

private:
    // A control transfer on the board's bus and what to tell the peer when
    // it ends.
    struct Control {
        Setup setup;
        std::vector<uint8_t> out;
        std::function<void(const ControlResult&)> done;
        uint64_t id = 0;
        bool from_peer = false;  // a control packet the peer may cancel
    };
    struct Transfer {
        uint64_t id;
        uint8_t endpoint;
        size_t length;               // IN: asked for
        std::vector<uint8_t> data;   // OUT: to send
        uint64_t start = 0, end = 0; // OUT: its packets' numbers in the order fed
    };

    void accept_peer();
    void drop_peer();
    void forget_transfers();
    bool exchange();
    // The peer's requests fill the bridge's queues: its socket waits.
    bool full() const;
    short wanted() const;  // what to poll the peer's socket for
    // The peer has no read pending while the firmware has data to send.
    bool owes_read() const;  // socket traffic both ways; false when the peer went away
    void step();
    void finish_step();
    void watch_attachment();
    void announce();
    void connect_device();
    void serve_bootloader();
    void leave_bootloader();
    void send_interfaces(const std::vector<uint8_t>& configuration);
    void queue_control(Control control);
    void feed_out(Transfer& write, size_t skip_packets = 0);
    void cancel_write(uint64_t id);
    uint64_t out_taken() const;

    // usbredirparser callbacks.
    static int read_cb(void* priv, uint8_t* data, int count);
    static int write_cb(void* priv, uint8_t* data, int count);
    static void log_cb(void* priv, int level, const char* message);
    static void hello_cb(void* priv, usb_redir_hello_header* hello);
    static void reset_cb(void* priv);
    static void set_configuration_cb(void* priv, uint64_t id, usb_redir_set_configuration_header* h);
    static void get_configuration_cb(void* priv, uint64_t id);
    static void set_alt_setting_cb(void* priv, uint64_t id, usb_redir_set_alt_setting_header* h);
    static void get_alt_setting_cb(void* priv, uint64_t id, usb_redir_get_alt_setting_header* h);
    static void start_interrupt_cb(void* priv, uint64_t id, usb_redir_start_interrupt_receiving_header* h);
    static void stop_interrupt_cb(void* priv, uint64_t id, usb_redir_stop_interrupt_receiving_header* h);
    static void cancel_cb(void* priv, uint64_t id);
    static void control_cb(void* priv, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data,
                           int length);
    static void bulk_cb(void* priv, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data, int length);
    static void interrupt_cb(void* priv, uint64_t id, usb_redir_interrupt_packet_header* h, uint8_t* data,
                             int length);

    Board& board_;
    std::string path_;
    int listener_ = -1, peer_ = -1;
    usbredirparser* parser_ = nullptr;
    bool peer_ready_ = false;   // its hello came
    bool connected_ = false;    // the device is announced to the peer
    bool announcing_ = false;   // its descriptors are being read for that
    std::vector<uint8_t> device_descriptor_, configuration_;  // of the device on the bus
    std::unique_ptr<BootloaderPort> boot_;  // while the chip is in its bootloader
    std::optional<std::chrono::steady_clock::time_point> boot_exit_;  // when avrdude said goodbye

    std::deque<Control> controls_;
    bool control_running_ = false;
    bool control_cancelled_ = false;
    std::deque<Transfer> reads_, writes_;
    uint64_t out_fed_ = 0;  // bulk OUT packets handed to the host model
    uint8_t interrupt_endpoint_ = 0;  // the IN endpoint the peer receives interrupts from
};

}  // namespace vboard
