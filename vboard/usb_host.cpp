#include "usb_host.h"

#include <algorithm>

#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>

namespace vboard {

namespace {

// Bus time of a transaction with n data bytes at 12 Mbit/s (token, data,
// handshake, gaps), in CPU cycles: 19 full bulk packets fit a frame.
uint64_t packet_cycles(size_t n) { return (8 * n + 100) * 4 / 3; }
constexpr uint64_t RETRY_CYCLES = 400;    // after a NAK
constexpr uint64_t SILENT_CYCLES = 1000;  // a device that does not answer
constexpr uint64_t SOF_CYCLES = 60;
constexpr uint64_t FRAME_MARGIN = 400;    // no transaction starts this close to the frame's end
constexpr uint64_t CONTROL_TIMEOUT_FRAMES = 500;

}  // namespace

void for_each_descriptor(const std::vector<uint8_t>& configuration, const std::function<void(const uint8_t* d)>& each) {
    for (size_t pos = 0; pos + 2 <= configuration.size() && configuration[pos] >= 2; pos += configuration[pos]) {
        if (pos + configuration[pos] > configuration.size()) break;
        each(&configuration[pos]);
    }
}

std::optional<CdcFunction> find_cdc_function(const std::vector<uint8_t>& configuration) {
    std::optional<CdcFunction> found;
    int control = -1, data = -1, current = -1;
    bool in_data = false;
    CdcFunction f;
    for_each_descriptor(configuration, [&](const uint8_t* d) {
        size_t length = d[0];
        if (d[1] == usb::INTERFACE_DESCRIPTOR && length >= 9) {
            current = d[2];
            if (control < 0 && d[5] == usb::CDC_CLASS && d[6] == usb::CDC_ACM_SUBCLASS) {
                control = current;
                f.control_interface = d[2];
            }
            in_data = control >= 0 && d[5] == usb::CDC_DATA_CLASS && (data < 0 || data == current);
            if (in_data) data = current;
        } else if (d[1] == usb::CDC_INTERFACE_DESCRIPTOR && length >= 5 && d[2] == usb::CDC_UNION &&
                   current == control && data < 0) {
            data = d[4];
        } else if (d[1] == usb::ENDPOINT_DESCRIPTOR && length >= 7 && in_data && (d[3] & 0x03) == usb::BULK_TRANSFER) {
            uint16_t size = static_cast<uint16_t>(d[4] | (d[5] & 0x07) << 8);
            if (d[2] & usb::ENDPOINT_IN) {
                if (!f.in_endpoint) f.in_endpoint = d[2] & 0x0F, f.in_size = size;
            } else if (!f.out_endpoint) {
                f.out_endpoint = d[2] & 0x0F, f.out_size = size;
            }
        }
    });
    if (control >= 0 && f.in_endpoint && f.out_endpoint && f.in_size && f.out_size) found = f;
    return found;
}

UsbHost::UsbHost(Mcu& mcu, UsbController& usb) : mcu_(mcu), usb_(usb) {
    avr_cycle_timer_register(mcu_.avr(), CYCLES_PER_MS, frame_timer, this);
}

avr_cycle_count_t UsbHost::frame_timer(avr_t* avr, avr_cycle_count_t when, void* param) {
    auto* host = static_cast<UsbHost*>(param);
    if (host->usb_.attached() && host->suspended_) {
        host->usb_.idle_frame();
    } else if (host->usb_.attached()) {
        host->was_attached_ = true;
        host->usb_.start_of_frame();
        ++host->frames_;
        host->frame_end_ = when + CYCLES_PER_MS - FRAME_MARGIN;
        if (!host->slot_armed_) {
            host->slot_armed_ = true;
            avr_cycle_timer_register(avr, SOF_CYCLES, slot_timer, host);
        }
    } else if (host->was_attached_) {
        host->was_attached_ = false;
        host->forget();
        host->ep0_size_ = 64;
    }
    return when + CYCLES_PER_MS;
}

avr_cycle_count_t UsbHost::slot_timer(avr_t*, avr_cycle_count_t when, void* param) {
    auto* host = static_cast<UsbHost*>(param);
    uint64_t cost = 0;
    if (host->usb_.attached() && !host->suspended_ && when < host->frame_end_) cost = host->transact();
    if (cost == 0) {
        host->slot_armed_ = false;
        return 0;
    }
    return when + cost;
}

// The device was reset or is gone: its address and configuration, and every
// transfer in flight, go (endpoint 0's size goes only with the device).
void UsbHost::forget() {
    address_ = 0;
    cdc_.reset();
    out_data1_ = in_data1_ = false;
    reading_buffer_.clear();
    reads_.clear();
    queued_.clear();
    if (control_) finish_control(ControlResult::timed_out);
}

void UsbHost::reset() {
    forget();
    ep0_size_ = 64;
    was_attached_ = false;
    slot_armed_ = false;
    out_.clear();
    avr_cycle_timer_cancel(mcu_.avr(), slot_timer, this);
    avr_cycle_timer_cancel(mcu_.avr(), frame_timer, this);
    avr_cycle_timer_register(mcu_.avr(), CYCLES_PER_MS, frame_timer, this);
}

void UsbHost::bus_reset() {
    usb_.bus_reset();
    forget();
}

void UsbHost::start_control(const Setup& setup, std::vector<uint8_t> out) {
    Control c;
    c.packet[0] = setup.request_type;
    c.packet[1] = setup.request;
    c.packet[2] = static_cast<uint8_t>(setup.value);
    c.packet[3] = static_cast<uint8_t>(setup.value >> 8);
    c.packet[4] = static_cast<uint8_t>(setup.index);
    c.packet[5] = static_cast<uint8_t>(setup.index >> 8);
    c.packet[6] = static_cast<uint8_t>(setup.length);
    c.packet[7] = static_cast<uint8_t>(setup.length >> 8);
    c.in_dir = setup.request_type & usb::DEVICE_TO_HOST;
    c.length = setup.length;
    c.out = std::move(out);
    c.deadline_frame = frames_ + CONTROL_TIMEOUT_FRAMES;
    if (control_) {
        queued_.push_back(std::move(c));
    } else {
        control_ = std::move(c);
    }
}

void UsbHost::send_setup_only(const Setup& setup) {
    start_control(setup);
    (queued_.empty() ? *control_ : queued_.back()).setup_only = true;
}

void UsbHost::finish_control(ControlResult::Status status) {
    last_ = std::move(control_->result);
    last_.status = status;
    const uint8_t* p = control_->packet;
    controls_.push_back({mcu_.cycle(),
                         Setup{p[0], p[1], static_cast<uint16_t>(p[2] | p[3] << 8), static_cast<uint16_t>(p[4] | p[5] << 8),
                               static_cast<uint16_t>(p[6] | p[7] << 8)},
                         status});
    if (status == ControlResult::ok) learn(*control_, last_.data);
    control_.reset();
    if (!queued_.empty()) {
        control_ = std::move(queued_.front());
        queued_.pop_front();
        control_->deadline_frame = frames_ + CONTROL_TIMEOUT_FRAMES;
    }
}

// What a finished standard request tells the host about the device.
void UsbHost::learn(const Control& c, const std::vector<uint8_t>& data) {
    uint8_t type = c.packet[0], request = c.packet[1], value_low = c.packet[2], value_high = c.packet[3];
    if (type == usb::STANDARD_DEVICE_OUT && request == usb::SET_ADDRESS) address_ = value_low & 0x7F;
    if (type == usb::STANDARD_DEVICE_IN && request == usb::GET_DESCRIPTOR && value_high == usb::DEVICE_DESCRIPTOR &&
        data.size() >= 8) ep0_size_ = data[7];
    if (type == usb::STANDARD_DEVICE_IN && request == usb::GET_DESCRIPTOR &&
        value_high == usb::CONFIGURATION_DESCRIPTOR && data.size() >= 4 &&
        data.size() >= static_cast<size_t>(data[2] | data[3] << 8))
        cdc_ = find_cdc_function(data);
    // A new configuration and a cleared halt start the pipes at DATA0.
    if (type == usb::STANDARD_DEVICE_OUT && request == usb::SET_CONFIGURATION) out_data1_ = in_data1_ = false;
    if (type == usb::STANDARD_ENDPOINT_OUT && request == usb::CLEAR_FEATURE &&
        (value_low | value_high << 8) == usb::ENDPOINT_HALT && cdc_) {
        uint8_t endpoint = c.packet[4];
        if (endpoint == cdc_->out_endpoint) out_data1_ = false;
        if (endpoint == (0x80 | cdc_->in_endpoint)) in_data1_ = false;
    }
}

void UsbHost::write(const std::vector<uint8_t>& bytes) {
    size_t packet = cdc_ ? cdc_->out_size : 64;
    for (size_t pos = 0; pos < bytes.size(); pos += packet) {
        size_t n = std::min(packet, bytes.size() - pos);
        out_.emplace_back(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + n));
    }
}

void UsbHost::write_packet(std::vector<uint8_t> packet) { out_.push_back(std::move(packet)); }

uint64_t UsbHost::control_step() {
    Control& c = *control_;
    if (frames_ > c.deadline_frame) {
        finish_control(ControlResult::timed_out);
        return RETRY_CYCLES;
    }
    Handshake h = Handshake::none;
    std::vector<uint8_t> data;
    size_t moved = 0;
    switch (c.stage) {
    case Control::setup:
        h = usb_.setup(address_, c.packet);
        moved = 8;
        if (h == Handshake::ack) {
            if (c.setup_only) {
                finish_control(ControlResult::ok);
                return packet_cycles(moved);
            }
            c.stage = c.length ? Control::data : Control::status;
        }
        break;
    case Control::data:
        if (c.in_dir) {
            h = usb_.in(address_, 0, data);
            moved = data.size();
            if (h == Handshake::ack) {
                c.result.data.insert(c.result.data.end(), data.begin(), data.end());
                c.result.packets.push_back(data.size());
                if (data.size() < ep0_size_ || c.result.data.size() >= c.length) c.stage = Control::status;
            }
        } else {
            size_t n = std::min(ep0_size_, c.out.size() - c.out_pos);
            h = usb_.out(address_, 0, c.out.data() + c.out_pos, n);
            moved = n;
            if (h == Handshake::ack) {
                c.out_pos += n;
                if (c.out_pos >= c.out.size()) c.stage = Control::status;
            }
        }
        break;
    case Control::status:
        if (c.in_dir) {
            h = usb_.out(address_, 0, nullptr, 0);
        } else {
            h = usb_.in(address_, 0, data);
        }
        if (h == Handshake::ack) {
            finish_control(ControlResult::ok);
            return packet_cycles(0);
        }
        break;
    }
    switch (h) {
    case Handshake::ack: return packet_cycles(moved);
    case Handshake::stall: finish_control(ControlResult::stalled); return packet_cycles(0);
    case Handshake::nak: return RETRY_CYCLES;
    case Handshake::none: break;
    }
    return SILENT_CYCLES;
}

bool UsbHost::lose_handshake() {
    if (lost_handshakes_ == 0) return false;
    --lost_handshakes_;
    return true;
}

uint64_t UsbHost::transact() {
    if (control_) return control_step();
    if (!cdc_) return 0;
    if (!out_.empty() && out_turn_) {
        uint64_t cost = bulk_out();
        if (cost) return cost;
        out_turn_ = false;  // let the IN side have a go before trying again
        return RETRY_CYCLES;
    }
    out_turn_ = true;
    if (reading_ || !reads_.empty()) return bulk_in();
    return out_.empty() ? 0 : RETRY_CYCLES;
}

// One OUT transaction; gives its bus time when the packet was taken.
uint64_t UsbHost::bulk_out() {
    const std::vector<uint8_t>& packet = out_.front();
    Handshake h = usb_.out(address_, cdc_->out_endpoint, packet.data(), packet.size(), out_data1_);
    if (h != Handshake::ack) return 0;
    uint64_t cost = packet_cycles(packet.size());
    // Without the ACK the host sends the same packet again with the same
    // PID, and the device must drop the copy.
    if (lose_handshake()) return cost;
    out_data1_ = !out_data1_;
    out_packets_.push_back(BulkPacket{mcu_.cycle(), usb_.frame_number(), packet.size()});
    out_.pop_front();
    return cost;
}

uint64_t UsbHost::bulk_in() {
    std::vector<uint8_t> data;
    bool data1 = false;
    Handshake h = usb_.in(address_, cdc_->in_endpoint, data, &data1, !lose_handshake());
    if (h != Handshake::ack) return RETRY_CYCLES;
    uint64_t cost = packet_cycles(data.size());
    if (data1 != in_data1_) return cost;  // a packet already taken, sent again
    in_data1_ = !in_data1_;
    in_packets_.push_back(BulkPacket{mcu_.cycle(), usb_.frame_number(), data.size()});
    reading_buffer_.insert(reading_buffer_.end(), data.begin(), data.end());
    size_t length = reads_.empty() ? 2u * cdc_->in_size : reads_.front();
    if (data.size() < cdc_->in_size || reading_buffer_.size() >= length) {
        if (reads_.empty()) {
            received_.insert(received_.end(), reading_buffer_.begin(), reading_buffer_.end());
        } else {
            completed_reads_.push_back(std::move(reading_buffer_));
            reads_.pop_front();
        }
        reading_buffer_.clear();
    }
    return cost;
}

}  // namespace vboard
