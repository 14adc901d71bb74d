#include "usb_host.h"

#include <algorithm>

#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>

namespace vboard {

namespace {

constexpr uint8_t RX_EP = 3, TX_EP = 4;
constexpr size_t EP0_PACKET = 16, BULK_PACKET = 64;
// Bus time of a transaction with n data bytes at 12 Mbit/s (token, data,
// handshake, gaps), in CPU cycles: 19 full bulk packets fit a frame.
uint64_t packet_cycles(size_t n) { return (8 * n + 100) * 4 / 3; }
constexpr uint64_t RETRY_CYCLES = 400;    // after a NAK
constexpr uint64_t SILENT_CYCLES = 1000;  // a device that does not answer
constexpr uint64_t SOF_CYCLES = 60;
constexpr uint64_t FRAME_MARGIN = 400;    // no transaction starts this close to the frame's end
constexpr uint64_t CONTROL_TIMEOUT_FRAMES = 500;

}  // namespace

UsbHost::UsbHost(Mcu& mcu, UsbController& usb) : mcu_(mcu), usb_(usb) {
    avr_cycle_timer_register(mcu_.avr(), CYCLES_PER_MS, frame_timer, this);
}

avr_cycle_count_t UsbHost::frame_timer(avr_t* avr, avr_cycle_count_t when, void* param) {
    auto* host = static_cast<UsbHost*>(param);
    if (host->usb_.attached()) {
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
        host->address_ = 0;
        host->queued_.clear();
        if (host->control_) host->finish_control(ControlResult::timed_out);
    }
    return when + CYCLES_PER_MS;
}

avr_cycle_count_t UsbHost::slot_timer(avr_t*, avr_cycle_count_t when, void* param) {
    auto* host = static_cast<UsbHost*>(param);
    uint64_t cost = 0;
    if (host->usb_.attached() && when < host->frame_end_) cost = host->transact();
    if (cost == 0) {
        host->slot_armed_ = false;
        return 0;
    }
    return when + cost;
}

void UsbHost::reset() {
    address_ = 0;
    was_attached_ = false;
    slot_armed_ = false;
    control_.reset();
    queued_.clear();
    out_.clear();
    avr_cycle_timer_cancel(mcu_.avr(), slot_timer, this);
    avr_cycle_timer_cancel(mcu_.avr(), frame_timer, this);
    avr_cycle_timer_register(mcu_.avr(), CYCLES_PER_MS, frame_timer, this);
}

void UsbHost::bus_reset() {
    usb_.bus_reset();
    address_ = 0;
    queued_.clear();
    if (control_) finish_control(ControlResult::timed_out);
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
    if (status == ControlResult::ok && control_->packet[1] == usb::SET_ADDRESS &&
        control_->packet[0] == usb::STANDARD_DEVICE_OUT)
        address_ = control_->packet[2];
    control_.reset();
    if (!queued_.empty()) {
        control_ = std::move(queued_.front());
        queued_.pop_front();
        control_->deadline_frame = frames_ + CONTROL_TIMEOUT_FRAMES;
    }
}

void UsbHost::write(const std::vector<uint8_t>& bytes) {
    for (size_t pos = 0; pos < bytes.size(); pos += BULK_PACKET) {
        size_t n = std::min(BULK_PACKET, bytes.size() - pos);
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
                if (data.size() < EP0_PACKET || c.result.data.size() >= c.length) c.stage = Control::status;
            }
        } else {
            size_t n = std::min(EP0_PACKET, c.out.size() - c.out_pos);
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

uint64_t UsbHost::transact() {
    if (control_) return control_step();
    if (!out_.empty() && out_turn_) {
        const std::vector<uint8_t>& packet = out_.front();
        Handshake h = usb_.out(address_, RX_EP, packet.data(), packet.size());
        if (h == Handshake::ack) {
            uint64_t cost = packet_cycles(packet.size());
            out_packets_.push_back(BulkPacket{mcu_.cycle(), usb_.frame_number(), packet.size()});
            out_.pop_front();
            return cost;
        }
        out_turn_ = false;  // let the IN side have a go before trying again
        return RETRY_CYCLES;
    }
    out_turn_ = true;
    if (reading_) {
        std::vector<uint8_t> data;
        Handshake h = usb_.in(address_, TX_EP, data);
        if (h == Handshake::ack) {
            received_.insert(received_.end(), data.begin(), data.end());
            in_packets_.push_back(BulkPacket{mcu_.cycle(), usb_.frame_number(), data.size()});
            return packet_cycles(data.size());
        }
        return RETRY_CYCLES;
    }
    return out_.empty() ? 0 : RETRY_CYCLES;
}

}  // namespace vboard
