// The usb-redir bridge's translation: the peer's messages become
// transactions of the board's host model, and what the board does becomes
// the peer's answers. The socket is in usbredir_socket.cpp, the
// bootloader's device in usbredir_bootloader.cpp.
#include "usbredir_bridge.h"

#include <algorithm>
#include <cstdio>

#include <usbredirparser.h>

namespace vboard {

namespace {

// The address the board gets after each reset; the peer's own addressing
// of the device stays inside QEMU.
constexpr uint8_t ADDRESS = 1;

// Turns the parser's private pointer back into the bridge; every callback below relies on the
// bridge having been registered as that pointer.
UsbRedirBridge* self(void* priv) { return static_cast<UsbRedirBridge*>(priv); }

// Maps the host model's outcome onto a usb-redir status; timed_out and any value not listed both
// reach the final return and become usb_redir_timeout.
uint8_t status_of(const ControlResult& r) {
    switch (r.status) {
    case ControlResult::ok: return usb_redir_success;
    case ControlResult::stalled: return usb_redir_stall;
    case ControlResult::timed_out: break;
    }
    return usb_redir_timeout;
}

}  // namespace

// Every transfer of the peer's goes unanswered: the peer or the device is
// gone. A control transfer on the bus runs to its end unheeded.
void UsbRedirBridge::forget_transfers() {
    // The front entry is the one the host model is running, so it stays queued; finish_step pops
    // it when the bus finishes, and control_cancelled_ keeps its done callback from answering a
    // peer that is gone.
    if (control_running_) {
        controls_.erase(controls_.begin() + 1, controls_.end());
        control_cancelled_ = true;
    } else {
        controls_.clear();
    }
    reads_.clear();
    writes_.clear();
    // Zero means no endpoint, so finish_step stops polling for interrupt data.
    interrupt_endpoint_ = 0;
    // The host model's queued OUT packets and submitted reads belong to the transfers just
    // dropped, so they go too, keeping both sides in step.
    board_.host().drop_writes();
    board_.host().cancel_reads();
}

// peer_ready_ gates watch_attachment: no device is shown or announced before the peer's hello.
void UsbRedirBridge::hello_cb(void* priv, usb_redir_hello_header*) { self(priv)->peer_ready_ = true; }

// A reset on the port: the device is back at address 0 and the host gives
// it an address, which QEMU keeps to itself.
void UsbRedirBridge::reset_cb(void* priv) {
    UsbRedirBridge& b = *self(priv);
    // Only the peer's bulk transfers are dropped here; queued controls stay and run after the
    // SET_ADDRESS queued below.
    b.board_.host().bus_reset();
    b.reads_.clear();
    b.writes_.clear();
    b.board_.host().drop_writes();
    // Its result is ignored, since the peer never learns this address.
    b.queue_control({{usb::STANDARD_DEVICE_OUT, usb::SET_ADDRESS, ADDRESS, 0, 0}, {}, [](const ControlResult&) {}});
}

void UsbRedirBridge::set_configuration_cb(void* priv, uint64_t id, usb_redir_set_configuration_header* h) {
    UsbRedirBridge& b = *self(priv);
    uint8_t configuration = h->configuration;
    // SET_CONFIGURATION carries the configuration number in wValue; zero means unconfigured, which
    // is why the callback then sends an empty interface list.
    b.queue_control({{usb::STANDARD_DEVICE_OUT, usb::SET_CONFIGURATION, configuration, 0, 0},
                     {},
                     [&b, id, configuration](const ControlResult& r) {
                         // The endpoints of the new configuration go first,
                         // as QEMU routes its transfers by them.
                         if (r.status == ControlResult::ok)
                             b.send_interfaces(configuration ? b.configuration_ : std::vector<uint8_t>{});
                         // The status goes after send_interfaces, so the peer has the new
                         // endpoints when it learns the configuration is set.
                         usb_redir_configuration_status_header status{status_of(r), configuration};
                         usbredirparser_send_configuration_status(b.parser_, id, &status);
                     }});
}

void UsbRedirBridge::get_configuration_cb(void* priv, uint64_t id) {
    UsbRedirBridge& b = *self(priv);
    b.queue_control({{usb::STANDARD_DEVICE_IN, usb::GET_CONFIGURATION, 0, 0, 1}, {}, [&b, id](const ControlResult& r) {
                         // An empty data stage, such as after a stall or timeout, reports
                         // configuration 0.
                         usb_redir_configuration_status_header status{status_of(r), r.data.empty() ? uint8_t{0} : r.data[0]};
                         usbredirparser_send_configuration_status(b.parser_, id, &status);
                     }});
}

void UsbRedirBridge::set_alt_setting_cb(void* priv, uint64_t id, usb_redir_set_alt_setting_header* h) {
    UsbRedirBridge& b = *self(priv);
    uint8_t interface = h->interface, alt = h->alt;
    // SET_INTERFACE takes the alternate setting in wValue and the interface in wIndex.
    b.queue_control({{usb::STANDARD_INTERFACE_OUT, usb::SET_INTERFACE, alt, interface, 0},
                     {},
                     [&b, id, interface, alt](const ControlResult& r) {
                         usb_redir_alt_setting_status_header status{status_of(r), interface, alt};
                         usbredirparser_send_alt_setting_status(b.parser_, id, &status);
                     }});
}

void UsbRedirBridge::get_alt_setting_cb(void* priv, uint64_t id, usb_redir_get_alt_setting_header* h) {
    UsbRedirBridge& b = *self(priv);
    uint8_t interface = h->interface;
    b.queue_control({{usb::STANDARD_INTERFACE_IN, usb::GET_INTERFACE, 0, interface, 1},
                     {},
                     [&b, id, interface](const ControlResult& r) {
                         // As with GET_CONFIGURATION, an empty data stage reports alternate
                         // setting 0.
                         usb_redir_alt_setting_status_header status{status_of(r), interface,
                                                                    r.data.empty() ? uint8_t{0} : r.data[0]};
                         usbredirparser_send_alt_setting_status(b.parser_, id, &status);
                     }});
}

void UsbRedirBridge::start_interrupt_cb(void* priv, uint64_t id, usb_redir_start_interrupt_receiving_header* h) {
    UsbRedirBridge& b = *self(priv);
    // Only one interrupt endpoint is remembered; a later start replaces the earlier one. The
    // status is success at once, and finish_step does the polling.
    b.interrupt_endpoint_ = h->endpoint;
    usb_redir_interrupt_receiving_status_header status{usb_redir_success, h->endpoint};
    usbredirparser_send_interrupt_receiving_status(b.parser_, id, &status);
}

void UsbRedirBridge::stop_interrupt_cb(void* priv, uint64_t id, usb_redir_stop_interrupt_receiving_header* h) {
    UsbRedirBridge& b = *self(priv);
    // A stop for any other endpoint leaves the current one polled but is still answered with
    // success.
    if (b.interrupt_endpoint_ == h->endpoint) b.interrupt_endpoint_ = 0;
    usb_redir_interrupt_receiving_status_header status{usb_redir_success, h->endpoint};
    usbredirparser_send_interrupt_receiving_status(b.parser_, id, &status);
}

void UsbRedirBridge::control_cb(void* priv, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data,
                                int length) {
    UsbRedirBridge& b = *self(priv);
    // The fields are the setup, the OUT data, the callback set below, the peer's id, and from_peer
    // set to true, which lets cancel_cb find it.
    Control c{{h->requesttype, h->request, h->value, h->index, h->length}, {}, {}, id, true};
    // The data is copied before the parser's buffer is freed on the next line.
    if (data) c.out.assign(data, data + length);
    usbredirparser_free_packet_data(b.parser_, data);
    // The reply starts as a copy of the request header, so its fields are still at hand when the
    // transfer completes.
    usb_redir_control_packet_header reply = *h;
    c.done = [&b, id, reply](const ControlResult& r) mutable {
        reply.status = status_of(r);
        bool in = reply.requesttype & usb::DEVICE_TO_HOST;
        std::vector<uint8_t> came = in ? r.data : std::vector<uint8_t>{};
        // An IN reply never exceeds the requested wLength; an OUT reply carries no data and keeps
        // the requested length.
        if (came.size() > reply.length) came.resize(reply.length);
        if (in) reply.length = static_cast<uint16_t>(came.size());
        usbredirparser_send_control_packet(b.parser_, id, &reply, came.empty() ? nullptr : came.data(),
                                           static_cast<int>(came.size()));
    };
    b.queue_control(std::move(c));
}

void UsbRedirBridge::bulk_cb(void* priv, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data, int length) {
    UsbRedirBridge& b = *self(priv);
    // The 32-bit length is split over two 16-bit fields; for example length 0x0010 with
    // length_high 1 gives 0x10010, or 65552 bytes.
    Transfer t{id, h->endpoint, static_cast<size_t>(h->length) | static_cast<size_t>(h->length_high) << 16, {}};
    // Bit 7 of the endpoint address marks IN. OUT data in the bootloader is handed over whole and
    // answered at once with no data.
    if (b.boot_ && !(h->endpoint & 0x80)) {
        // The bootloader takes every byte at once.
        b.boot_->receive(std::vector<uint8_t>(data, data + length));
        usb_redir_bulk_packet_header reply = *h;
        reply.status = usb_redir_success;
        usbredirparser_send_bulk_packet(b.parser_, id, &reply, nullptr, 0);
    } else if (h->endpoint & 0x80) {
        // Reads go into reads_ and, outside the bootloader, to the host model in the same order,
        // so finish_step can pair completed reads with reads_ front to front.
        b.reads_.push_back(t);
        if (!b.boot_) b.board_.host().submit_read(t.length);
    } else {
        if (data) t.data.assign(data, data + length);
        b.writes_.push_back(std::move(t));
        b.feed_out(b.writes_.back());
    }
    // Each branch has already copied what it needs from data, so it is freed here for all three.
    usbredirparser_free_packet_data(b.parser_, data);
}

void UsbRedirBridge::interrupt_cb(void* priv, uint64_t id, usb_redir_interrupt_packet_header* h, uint8_t* data,
                                  int) {
    // The board has no interrupt OUT endpoint.
    UsbRedirBridge& b = *self(priv);
    usbredirparser_free_packet_data(b.parser_, data);
    usb_redir_interrupt_packet_header reply = *h;
    reply.status = usb_redir_stall;
    // Every interrupt OUT packet is refused with a stall, with no data.
    usbredirparser_send_interrupt_packet(b.parser_, id, &reply, nullptr, 0);
}

void UsbRedirBridge::cancel_cb(void* priv, uint64_t id) {
    UsbRedirBridge& b = *self(priv);
    // Read and write cancellations are answered as bulk packets with the cancelled status and no
    // data.
    auto cancelled = [&](uint8_t endpoint) {
        usb_redir_bulk_packet_header h{endpoint, usb_redir_cancelled, 0, 0, 0};
        usbredirparser_send_bulk_packet(b.parser_, id, &h, nullptr, 0);
    };
    auto read = std::find_if(b.reads_.begin(), b.reads_.end(), [id](const Transfer& t) { return t.id == id; });
    if (read != b.reads_.end()) {
        // The reads behind it are given to the host model again; what the
        // cancelled one had taken is lost, as on a real bus.
        uint8_t endpoint = read->endpoint;
        b.reads_.erase(read);
        if (!b.boot_) {
            // The host model takes its reads one at a time in order, so it is cleared and given
            // the remaining lengths again to stay aligned with reads_.
            b.board_.host().cancel_reads();
            for (const Transfer& t : b.reads_) b.board_.host().submit_read(t.length);
        }
        cancelled(endpoint);
        return;
    }
    auto write = std::find_if(b.writes_.begin(), b.writes_.end(), [id](const Transfer& t) { return t.id == id; });
    if (write != b.writes_.end()) {
        uint8_t endpoint = write->endpoint;
        b.cancel_write(id);
        cancelled(endpoint);
        return;
    }
    auto control = std::find_if(b.controls_.begin(), b.controls_.end(),
                                [id](const Control& c) { return c.from_peer && c.id == id; });
    // An id found nowhere was already answered, so nothing is sent.
    if (control == b.controls_.end()) return;
    // The fields, in order, are endpoint 0, request, request type, the cancelled status, value,
    // index and a length of 0.
    usb_redir_control_packet_header h{0, control->setup.request, control->setup.request_type, usb_redir_cancelled,
                                      control->setup.value, control->setup.index, 0};
    usbredirparser_send_control_packet(b.parser_, id, &h, nullptr, 0);
    // A control the host model is already running cannot be withdrawn from the bus; it is only
    // flagged, and finish_step removes it without calling done.
    if (control == b.controls_.begin() && b.control_running_) b.control_cancelled_ = true;
    else b.controls_.erase(control);
}

void UsbRedirBridge::queue_control(Control control) {
    // The bootloader's device answers synchronously, so the callback runs before queue_control
    // returns and nothing is queued.
    if (boot_) {
        if (control.done) control.done(boot_->control(control.setup, control.out));
        return;
    }
    controls_.push_back(std::move(control));
}

// The packets of one OUT transfer, after skip_packets the host model has
// already taken, into the host model's queue.
void UsbRedirBridge::feed_out(Transfer& write, size_t skip_packets) {
    UsbHost& host = board_.host();
    // The packet size is the CDC OUT endpoint's wMaxPacketSize, or 64 while no serial function is
    // known.
    size_t size = host.cdc() ? host.cdc()->out_size : 64;
    // The packet count rounds up, and empty data still makes one zero-length packet; for example
    // 150 bytes at 64 gives 3 packets of 64, 64 and 22.
    size_t packets = write.data.empty() ? 1 : (write.data.size() + size - 1) / size;
    // start and end are positions in the running count of packets fed to the host model. With
    // out_fed_ 10, a skip of 2 and 3 packets, start is 8 and end is 11, and only packet 2 is fed.
    write.start = out_fed_ - skip_packets;
    write.end = write.start + packets;
    if (write.data.empty()) host.write_packet({});
    for (size_t i = skip_packets; i < packets; ++i) {
        auto from = write.data.begin() + static_cast<long>(i * size);
        host.write_packet(std::vector<uint8_t>(from, from + static_cast<long>(std::min(size, write.data.size() - i * size))));
    }
    out_fed_ = write.end;
}

// The packets fed minus those still waiting in the host model gives how many it has sent, counting
// from the same origin as each write's start and end.
uint64_t UsbRedirBridge::out_taken() const { return out_fed_ - board_.host().write_pending(); }

void UsbRedirBridge::cancel_write(uint64_t id) {
    // taken is read before the host model's queue is dropped; afterwards write_pending would be 0
    // and every queued packet would count as sent.
    uint64_t taken = out_taken();
    board_.host().drop_writes();
    out_fed_ = taken;
    writes_.erase(std::remove_if(writes_.begin(), writes_.end(), [id](const Transfer& t) { return t.id == id; }),
                  writes_.end());
    // The remaining writes are fed again, each skipping what the host model already took. For
    // example B with start 3 and end 5, when taken is 4, skips 1 packet and is re-fed from
    // position 3.
    for (Transfer& t : writes_) {
        uint64_t done = taken > t.start ? std::min(taken - t.start, t.end - t.start) : 0;
        feed_out(t, done);
    }
}

// The device descriptor and the configuration descriptor, read at address
// 0 after a reset as a hub driver would, tell QEMU what device to show.
void UsbRedirBridge::announce() {
    // announcing_ stops watch_attachment from starting a second announcement while these three
    // transfers wait in the queue.
    announcing_ = true;
    auto descriptor = [](uint8_t type, uint16_t length) {
        return Setup{usb::STANDARD_DEVICE_IN, usb::GET_DESCRIPTOR, usb::descriptor(type, 0), 0, length};
    };
    // The first read tells endpoint 0's packet size, as Linux asks.
    queue_control({descriptor(usb::DEVICE_DESCRIPTOR, 64), {}, [](const ControlResult&) {}});
    // Anything but a full 18-byte descriptor clears device_descriptor_, which makes the check in
    // the last callback fail.
    queue_control({descriptor(usb::DEVICE_DESCRIPTOR, 18), {}, [this](const ControlResult& r) {
                       if (r.status == ControlResult::ok && r.data.size() == 18) device_descriptor_ = r.data;
                       else device_descriptor_.clear();
                   }});
    // The check compares the size received with wTotalLength in bytes 2 and 3, so a set over the
    // 255 bytes requested is rejected. On failure announcing_ is already false, so a later
    // watch_attachment announces again.
    queue_control({descriptor(usb::CONFIGURATION_DESCRIPTOR, 255), {}, [this](const ControlResult& r) {
                       announcing_ = false;
                       configuration_ = r.data;
                       if (device_descriptor_.empty() || r.status != ControlResult::ok || configuration_.size() < 9 ||
                           configuration_.size() != static_cast<size_t>(configuration_[2] | configuration_[3] << 8)) {
                           std::fprintf(stderr, "brindle-vboard: the board's descriptors could not be read\n");
                           return;
                       }
                       connect_device();
                   }});
}

// The device of device_descriptor_, not yet configured, shown to the peer.
void UsbRedirBridge::connect_device() {
    // These offsets follow the standard device descriptor: class, subclass and protocol at 4 to 6,
    // then vendor, product and device release as little-endian pairs. announce only accepts an
    // 18-byte descriptor, so every index is present.
    const std::vector<uint8_t>& d = device_descriptor_;
    // Before configuration the peer is told of endpoint 0 alone, with no interfaces.
    send_interfaces({});
    usb_redir_device_connect_header connect{usb_redir_speed_full,
                                            d[4],
                                            d[5],
                                            d[6],
                                            static_cast<uint16_t>(d[8] | d[9] << 8),
                                            static_cast<uint16_t>(d[10] | d[11] << 8),
                                            static_cast<uint16_t>(d[12] | d[13] << 8)};
    usbredirparser_send_device_connect(parser_, &connect);
    connected_ = true;
    std::printf("Device %04x:%04x connected to the usb-redir peer\n", connect.vendor_id, connect.product_id);
    std::fflush(stdout);
}

// The interfaces and endpoints of a configuration descriptor (none: the
// device is not configured), as QEMU routes transfers by them.
void UsbRedirBridge::send_interfaces(const std::vector<uint8_t>& configuration) {
    usb_redir_interface_info_header interfaces{};
    usb_redir_ep_info_header endpoints{};
    std::fill(std::begin(endpoints.type), std::end(endpoints.type), uint8_t{usb_redir_type_invalid});
    // Endpoint 0, both ways; an endpoint's slot is its number, plus 16 for IN.
    size_t ep0 = device_descriptor_.size() > 7 ? device_descriptor_[7] : 64;
    for (int slot : {0, 16}) {
        endpoints.type[slot] = usb_redir_type_control;
        endpoints.max_packet_size[slot] = static_cast<uint16_t>(ep0);
    }
    uint8_t current = 0;
    for_each_descriptor(configuration, [&](const uint8_t* d) {
        // Only alternate setting 0 of each interface is listed, up to the 32 slots of the header.
        // Endpoints are credited to the most recent interface listed.
        if (d[1] == usb::INTERFACE_DESCRIPTOR && d[0] >= 9 && d[3] == 0 && interfaces.interface_count < 32) {
            uint32_t i = interfaces.interface_count++;
            current = d[2];
            interfaces.interface[i] = d[2];
            interfaces.interface_class[i] = d[5];
            interfaces.interface_subclass[i] = d[6];
            interfaces.interface_protocol[i] = d[7];
        } else if (d[1] == usb::ENDPOINT_DESCRIPTOR && d[0] >= 7) {
            // For example endpoint address 0x81 gives slot 1 | 16 = 17, and 0x02 gives slot 2.
            size_t slot = (d[2] & 0x0F) | ((d[2] & 0x80) >> 3);
            endpoints.type[slot] = d[3] & 0x03;
            endpoints.interval[slot] = d[6];
            endpoints.interface[slot] = current;
            // The low 11 bits of wMaxPacketSize hold the size; the bits above them are masked off.
            endpoints.max_packet_size[slot] = static_cast<uint16_t>(d[4] | (d[5] & 0x07) << 8);
        }
    });
    usbredirparser_send_ep_info(parser_, &endpoints);
    usbredirparser_send_interface_info(parser_, &interfaces);
}

// The device shows up and goes away as the firmware attaches and detaches
// (and as the chip leaves for its bootloader).
void UsbRedirBridge::watch_attachment() {
    if (boot_) return;
    // The bootloader is recognized only by the program counter sitting exactly at its start
    // address; there the firmware's device counts as detached.
    bool in_bootloader = board_.mcu().pc() == BOOTLOADER_START;
    bool attached = board_.usb().attached() && !in_bootloader;
    if (connected_ && !attached) {
        usbredirparser_send_device_disconnect(parser_);
        connected_ = false;
        forget_transfers();
        std::printf("Device disconnected from the usb-redir peer\n");
        std::fflush(stdout);
    } else if (!connected_ && in_bootloader && peer_ready_) {
        // The bootloader's own device comes up in its place.
        boot_ = std::make_unique<BootloaderPort>(board_.mcu());
        device_descriptor_ = BootloaderPort::device_descriptor();
        configuration_ = BootloaderPort::configuration_descriptor();
        connect_device();
    } else if (!connected_ && !announcing_ && attached && peer_ready_) {
        // A hub resets a new device and gives it time to recover.
        board_.host().bus_reset();
        // The 10 ms run is board time. announce only queues transfers, which step and finish_step
        // then carry out.
        board_.run_ms(10);
        announce();
    }
}

void UsbRedirBridge::step() {
    UsbHost& host = board_.host();
    // One control at a time: the next is started only after the host model has finished everything
    // it was given. control_cancelled_ is reset for each new control.
    if (!control_running_ && !controls_.empty() && host.control_done()) {
        host.start_control(controls_.front().setup, controls_.front().out);
        control_running_ = true;
        control_cancelled_ = false;
    }
}

void UsbRedirBridge::finish_step() {
    UsbHost& host = board_.host();
    if (control_running_ && host.control_done()) {
        control_running_ = false;
        if (!controls_.empty()) {
            Control c = std::move(controls_.front());
            controls_.pop_front();
            // A cancelled control is popped without calling its callback, because the peer was
            // already answered or is gone.
            if (!control_cancelled_ && c.done) c.done(host.last_control());
        }
    }
    for (auto& data : host.completed_reads()) {
        // Completed reads with no peer read waiting are thrown away by the clear that follows.
        if (reads_.empty()) break;
        Transfer t = reads_.front();
        reads_.pop_front();
        usb_redir_bulk_packet_header h{t.endpoint, usb_redir_success, static_cast<uint16_t>(data.size()), 0,
                                       static_cast<uint16_t>(data.size() >> 16)};
        usbredirparser_send_bulk_packet(parser_, t.id, &h, data.data(), static_cast<int>(data.size()));
    }
    host.completed_reads().clear();
    // The packet logs are not used here and are cleared each step so they do not pile up.
    host.in_packets().clear();
    host.out_packets().clear();
    uint64_t taken = out_taken();
    // A write is answered only once all of its packets, up to end, have been taken. It reports the
    // full size and sends no data back.
    while (!writes_.empty() && writes_.front().end <= taken) {
        const Transfer& t = writes_.front();
        usb_redir_bulk_packet_header h{t.endpoint, usb_redir_success, static_cast<uint16_t>(t.data.size()), 0,
                                       static_cast<uint16_t>(t.data.size() >> 16)};
        usbredirparser_send_bulk_packet(parser_, t.id, &h, nullptr, 0);
        writes_.pop_front();
    }
    if (interrupt_endpoint_ && connected_) {
        std::vector<uint8_t> data;
        // The interrupt endpoint is polled directly through the controller at the host's address,
        // outside the host model's frames. Only an ACK produces a packet, which goes to the peer
        // with id 0.
        if (board_.usb().in(host.address(), interrupt_endpoint_ & 0x0F, data) == Handshake::ack) {
            usb_redir_interrupt_packet_header h{interrupt_endpoint_, usb_redir_success,
                                                static_cast<uint16_t>(data.size())};
            usbredirparser_send_interrupt_packet(parser_, 0, &h, data.data(), static_cast<int>(data.size()));
        }
    }
}

}  // namespace vboard
