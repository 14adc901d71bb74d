// The computer on the other end of the USB cable: a full-speed host
// controller that sends a start of frame every millisecond and schedules
// transactions within each frame, and the CDC serial driver on top of it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "mcu.h"
#include "usb_controller.h"
#include "usb_protocol.h"

namespace vboard {

struct Setup {
    uint8_t request_type, request;
    uint16_t value, index, length;
};

struct ControlResult {
    enum Status { ok, stalled, timed_out } status = timed_out;
    std::vector<uint8_t> data;     // what the data stage brought in
    std::vector<size_t> packets;   // the sizes of its packets
};

// One bulk packet as it crossed the bus.
struct BulkPacket {
    uint64_t cycle;
    uint16_t frame;
    size_t size;
};

class UsbHost {
public:
    UsbHost(Mcu& mcu, UsbController& usb);
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    // Control transfers. start_control queues one; it completes in later
    // frames and control_done() tells when all queued ones are done.
    void start_control(const Setup& setup, std::vector<uint8_t> out = {});
    bool control_done() const { return !control_ && queued_.empty(); }
    const ControlResult& last_control() const { return last_; }
    // Only the SETUP goes out; the host then abandons the transfer.
    void send_setup_only(const Setup& setup);

    void bus_reset();
    uint8_t address() const { return address_; }
    // The device was reset: forget it, and start sending frames again (a
    // reset of the chip cancels every timer).
    void reset();

    // Serial data. Bytes written go out in bulk OUT packets of at most 64.
    void write(const std::vector<uint8_t>& bytes);
    void write_packet(std::vector<uint8_t> packet);  // one packet as it is, even empty
    size_t write_pending() const { return out_.size(); }
    void drop_writes() { out_.clear(); }
    // Whether the driver keeps polling the bulk IN endpoint.
    void set_reading(bool reading) { reading_ = reading; }
    std::vector<uint8_t>& received() { return received_; }
    std::vector<BulkPacket>& in_packets() { return in_packets_; }
    std::vector<BulkPacket>& out_packets() { return out_packets_; }


private:
    struct Control {
        uint8_t packet[8];
        std::vector<uint8_t> out;
        size_t out_pos = 0;
        bool in_dir = false;
        uint16_t length = 0;
        enum Stage { setup, data, status } stage = setup;
        uint64_t deadline_frame = 0;
        bool setup_only = false;
        ControlResult result;
    };

    static avr_cycle_count_t frame_timer(avr_t*, avr_cycle_count_t when, void* param);
    static avr_cycle_count_t slot_timer(avr_t*, avr_cycle_count_t when, void* param);
    // One transaction; gives the bus time it took, or 0 when nothing was to do.
    uint64_t transact();
    uint64_t control_step();
    void finish_control(ControlResult::Status status);

    Mcu& mcu_;
    UsbController& usb_;
    uint8_t address_ = 0;
    bool was_attached_ = false;
    uint64_t frames_ = 0;
    uint64_t frame_end_ = 0;
    bool slot_armed_ = false;
    std::optional<Control> control_;
    std::deque<Control> queued_;
    ControlResult last_;
    std::deque<std::vector<uint8_t>> out_;
    bool reading_ = true;
    bool out_turn_ = true;
    std::vector<uint8_t> received_;
    std::vector<BulkPacket> in_packets_, out_packets_;
};

}  // namespace vboard
