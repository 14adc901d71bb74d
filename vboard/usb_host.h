// The computer on the other end of the USB cable: a full-speed host
// controller that sends a start of frame every millisecond and schedules
// transactions within each frame, and the CDC serial driver on top of it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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

// The serial function as the CDC driver finds it in the configuration
// descriptor.
struct CdcFunction {
    uint8_t control_interface = 0;
    uint8_t out_endpoint = 0, in_endpoint = 0;  // endpoint numbers
    uint16_t out_size = 0, in_size = 0;         // wMaxPacketSize
};
// The first communication interface of the abstract control model, and the
// bulk endpoints of the data interface it names in its union descriptor (or
// of the next data interface when it has none); nothing when there is none.
std::optional<CdcFunction> find_cdc_function(const std::vector<uint8_t>& configuration);

// Calls each with every descriptor of a configuration descriptor set, in
// order (d[0] its length, d[1] its type); stops at one that is cut short or
// shorter than 2 bytes.
void for_each_descriptor(const std::vector<uint8_t>& configuration, const std::function<void(const uint8_t* d)>& each);

// One control transfer as it completed.
struct ControlRecord {
    uint64_t cycle;
    Setup setup;
    ControlResult::Status status;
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
    // Endpoint 0's packet size: 64 for a new device until its descriptor
    // tells.
    size_t ep0_size() const { return ep0_size_; }
    // The serial function, once a configuration descriptor has shown one.
    const std::optional<CdcFunction>& cdc() const { return cdc_; }
    // The CDC class requests, addressed to the serial function's control
    // interface.
    Setup set_line_coding() const { return {usb::CLASS_INTERFACE_OUT, usb::SET_LINE_CODING, 0, interface(), 7}; }
    Setup set_control_line_state(uint8_t lines) const {
        return {usb::CLASS_INTERFACE_OUT, usb::SET_CONTROL_LINE_STATE, lines, interface(), 0};
    }
    // SET_LINE_CODING's data: the rate, one stop bit, no parity, 8 bits.
    static std::vector<uint8_t> line_coding(uint32_t rate) {
        return {static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate >> 16),
                static_cast<uint8_t>(rate >> 24), 0, 0, 8};
    }
    // The host stops sending frames (the bus is suspended) or resumes.
    void suspend(bool suspended) { suspended_ = suspended; }
    // The host's handshakes of the next n bulk transactions are lost on the
    // wire: the device sees no ACK and the host does not know it.
    void lose_handshakes(int n) { lost_handshakes_ = n; }
    // The device was reset: forget it, and start sending frames again (a
    // reset of the chip cancels every timer).
    void reset();

    // Serial data. Bytes written go out in bulk OUT packets of the
    // endpoint's size.
    void write(const std::vector<uint8_t>& bytes);
    void write_packet(std::vector<uint8_t> packet);  // one packet as it is, even empty
    size_t write_pending() const { return out_.size(); }
    void drop_writes() { out_.clear(); }
    // Whether the driver keeps polling the bulk IN endpoint.
    void set_reading(bool reading) { reading_ = reading; }
    // Reads of a given length, one at a time in the order submitted, as a
    // driver submits them; the endpoint is polled while one is pending
    // even when set_reading is off. Each completes when its length is
    // filled or a short packet ends it, and goes to completed_reads()
    // instead of received().
    void submit_read(size_t length) { reads_.push_back(length); }
    size_t reads_pending() const { return reads_.size(); }
    // Withdraws every submitted read; what the one in progress had taken is lost.
    void cancel_reads() {
        reads_.clear();
        reading_buffer_.clear();
    }
    std::deque<std::vector<uint8_t>>& completed_reads() { return completed_reads_; }
    // What completed reads brought, as the serial driver hands it on: a read
    // of two packets' worth ends early only on a short or empty packet.
    std::vector<uint8_t>& received() { return received_; }
    // Bytes of a read that has not completed yet.
    size_t read_in_progress() const { return reading_buffer_.size(); }
    std::vector<BulkPacket>& in_packets() { return in_packets_; }
    std::vector<BulkPacket>& out_packets() { return out_packets_; }
    std::vector<ControlRecord>& controls() { return controls_; }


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
    void learn(const Control& c, const std::vector<uint8_t>& data);
    uint64_t bulk_out();
    uint64_t bulk_in();
    bool lose_handshake();
    uint16_t interface() const { return cdc_ ? cdc_->control_interface : 0; }
    void forget();

    Mcu& mcu_;
    UsbController& usb_;
    uint8_t address_ = 0;
    size_t ep0_size_ = 64;
    std::optional<CdcFunction> cdc_;
    bool out_data1_ = false, in_data1_ = false;  // the next data PID of each bulk pipe
    bool suspended_ = false;
    int lost_handshakes_ = 0;
    bool was_attached_ = false;
    uint64_t frames_ = 0;
    uint64_t frame_end_ = 0;
    bool slot_armed_ = false;
    std::optional<Control> control_;
    std::deque<Control> queued_;
    std::vector<ControlRecord> controls_;
    ControlResult last_;
    std::deque<std::vector<uint8_t>> out_;
    bool reading_ = true;
    bool out_turn_ = true;
    std::vector<uint8_t> received_, reading_buffer_;
    std::deque<size_t> reads_;
    std::deque<std::vector<uint8_t>> completed_reads_;
    std::vector<BulkPacket> in_packets_, out_packets_;
};

}  // namespace vboard
