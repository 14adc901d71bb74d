#include "board.h"

#include <algorithm>

namespace vboard {

namespace {

constexpr uint64_t CHECK_CYCLES = 256;
using Bytes = std::vector<uint8_t>;

// The string indices a device and its configuration name, each once, in
// the order they appear: manufacturer, product, serial number, then those of
// the configuration and its interfaces.
std::vector<uint8_t> string_indices(const Bytes& device, const Bytes& configuration) {
    std::vector<uint8_t> indices;
    auto add = [&](uint8_t index) {
        if (index && std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
    };
    for (size_t i : {14, 15, 16}) add(device[i]);
    for_each_descriptor(configuration, [&](const uint8_t* d) {
        if (d[1] == usb::CONFIGURATION_DESCRIPTOR && d[0] >= 9) add(d[6]);
        if (d[1] == usb::INTERFACE_DESCRIPTOR && d[0] >= 9) add(d[8]);
    });
    return indices;
}

}  // namespace

Board::Board(const std::string& firmware_elf, std::unique_ptr<Cartridge> cartridge, RwWiring rw, PortTiming timing)
    : mcu_(firmware_elf), usb_(mcu_.avr()), host_(mcu_, usb_), cartridge_(std::move(cartridge)),
      port_(mcu_, cartridge_.get(), rw, timing) {
    mcu_.on_pin_change([this](const PinEdge& edge) {
        if (logging_) pin_log_.push_back(edge);
        port_.pin_changed(edge);
    });
    mcu_.on_direction_change([this](uint64_t cycle, char port, uint8_t ddr) {
        if (logging_) direction_log_.push_back({cycle, port, ddr});
        port_.direction_changed(cycle, port, ddr);
    });
    mcu_.on_pin_read([this](uint64_t cycle, char port) {
        if (logging_) read_log_.push_back({cycle, port});
        port_.before_read(cycle, port);
    });
}

void Board::restart() {
    mcu_.reset();
    usb_.reset();
    host_.reset();
    port_.set_cartridge(cartridge_.get());
}

bool Board::run_until(const std::function<bool()>& done, uint64_t max_cycles) {
    uint64_t end = mcu_.cycle() + max_cycles;
    while (!done()) {
        if (mcu_.cycle() >= end || !mcu_.run(std::min(CHECK_CYCLES, end - mcu_.cycle()))) return done();
    }
    return true;
}

ControlResult Board::control(const Setup& setup, std::vector<uint8_t> out) {
    host_.start_control(setup, std::move(out));
    run_until([this] { return host_.control_done(); }, 600 * CYCLES_PER_MS);
    return host_.last_control();
}

bool Board::wait_attached(uint64_t max_ms) {
    return run_until([this] { return usb_.attached(); }, max_ms * CYCLES_PER_MS);
}

Board::Enumeration Board::enumerate(uint8_t address) {
    Enumeration e;
    // As Linux does: ask for 64 bytes of the device descriptor to learn
    // endpoint 0's size, reset again, then give the device its address.
    auto get_descriptor = [this](uint8_t type, uint8_t index, uint16_t language, uint16_t length) {
        return control({usb::STANDARD_DEVICE_IN, usb::GET_DESCRIPTOR, usb::descriptor(type, index), language, length});
    };
    host_.bus_reset();
    run_ms(10);
    ControlResult r = get_descriptor(usb::DEVICE_DESCRIPTOR, 0, 0, 64);
    if (r.status != ControlResult::ok || r.data.size() < 8) return e;
    size_t ep0_size = host_.ep0_size();
    host_.bus_reset();
    run_ms(10);
    if (control({usb::STANDARD_DEVICE_OUT, usb::SET_ADDRESS, address, 0, 0}).status != ControlResult::ok) return e;
    run_ms(2);
    r = get_descriptor(usb::DEVICE_DESCRIPTOR, 0, 0, 18);
    if (r.status != ControlResult::ok || r.data.size() < 18 || host_.ep0_size() != ep0_size) return e;
    e.device = r.data;
    r = get_descriptor(usb::CONFIGURATION_DESCRIPTOR, 0, 0, 9);
    if (r.status != ControlResult::ok || r.data.size() < 4) return e;
    uint16_t total = static_cast<uint16_t>(r.data[2] | r.data[3] << 8);
    e.configuration = get_descriptor(usb::CONFIGURATION_DESCRIPTOR, 0, 0, total).data;
    if (!host_.cdc()) return e;
    // The language list, then every string the descriptors name, in the
    // first language the device offers.
    e.strings.push_back(get_descriptor(usb::STRING_DESCRIPTOR, 0, 0, 255).data);
    const Bytes& languages = e.strings[0];
    uint16_t language = languages.size() >= 4 ? static_cast<uint16_t>(languages[2] | languages[3] << 8) : 0x0409;
    for (uint8_t index : string_indices(e.device, e.configuration))
        e.strings.push_back(get_descriptor(usb::STRING_DESCRIPTOR, index, language, 255).data);
    e.ok = control({usb::STANDARD_DEVICE_OUT, usb::SET_CONFIGURATION, 1, 0, 0}).status == ControlResult::ok;
    return e;
}

bool Board::plug_in() {
    if (!wait_attached() || !enumerate().ok) return false;
    run_ms(1100);  // the monitor waits a second after it has been configured
    return true;
}

bool Board::set_control_lines(uint8_t lines) {
    return control(host_.set_control_line_state(lines)).status == ControlResult::ok;
}

bool Board::open_port(uint32_t rate) {
    return control(host_.set_line_coding(), UsbHost::line_coding(rate)).status == ControlResult::ok &&
           set_control_lines(usb::DTR | usb::RTS);
}

bool Board::close_port() { return set_control_lines(0); }

void Board::type(const std::string& text) { host_.write(std::vector<uint8_t>(text.begin(), text.end())); }

std::string Board::read_until(const std::string& suffix, uint64_t max_ms) {
    auto& got = host_.received();
    bool done = run_until(
        [&] { return got.size() >= suffix.size() && std::equal(suffix.begin(), suffix.end(), got.end() - static_cast<long>(suffix.size())); },
        max_ms * CYCLES_PER_MS);
    if (!done) return {};
    std::string text(got.begin(), got.end());
    got.clear();
    return text;
}

std::string Board::read_for(uint64_t ms) {
    run_ms(ms);
    auto& got = host_.received();
    std::string text(got.begin(), got.end());
    got.clear();
    return text;
}

}  // namespace vboard
