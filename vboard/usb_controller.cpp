#include "usb_controller.h"

#include <algorithm>

#include <simavr/sim_avr.h>

namespace vboard {

namespace {

// Data-space addresses of the controller's registers.
enum : uint16_t {
    PLLCSR = 0x49,
    UHWCON = 0xD7, USBCON = 0xD8, USBSTA = 0xD9, USBINT = 0xDA,
    UDCON = 0xE0, UDINT = 0xE1, UDIEN = 0xE2, UDADDR = 0xE3, UDFNUML = 0xE4, UDFNUMH = 0xE5,
    UDMFN = 0xE6, UEINTX = 0xE8, UENUM = 0xE9, UERST = 0xEA, UECONX = 0xEB, UECFG0X = 0xEC,
    UECFG1X = 0xED, UESTA0X = 0xEE, UESTA1X = 0xEF, UEIENX = 0xF0, UEDATX = 0xF1, UEBCLX = 0xF2,
    UEBCHX = 0xF3, UEINT = 0xF4,
};

// The registers that act on the endpoint UENUM selects.
bool endpoint_register(uint16_t addr) { return addr == UEINTX || (addr >= UECONX && addr <= UEBCHX); }

// UEINTX bits.
constexpr uint8_t TXINI = 0x01, RXOUTI = 0x04, RXSTPI = 0x08, NAKOUTI = 0x10, RWAL = 0x20,
                  NAKINI = 0x40, FIFOCON = 0x80, STALLEDI = 0x02;
constexpr uint8_t FLAGS = 0x5F;  // the bits software clears by writing 0
// UDINT bits.
constexpr uint8_t SUSPI = 0x01, SOFI = 0x04, EORSTI = 0x08, WAKEUPI = 0x10, UDINT_FLAGS = 0x7D;
// USBCON, USBSTA and USBINT bits.
constexpr uint8_t USBE = 0x80, OTGPADE = 0x10, VBUSTE = 0x01, VBUS = 0x01, VBUSTI = 0x01;
// UECONX bits.
constexpr uint8_t EPEN = 0x01, RSTDT = 0x08, STALLRQC = 0x10, STALLRQ = 0x20;
// UESTA0X's overflow flag, and the error interrupt enable in UEIENX.
constexpr uint8_t OVERFI = 0x40, FLERRE = 0x80;
// The bus goes into suspend after this many milliseconds without frames.
constexpr int SUSPEND_FRAMES = 3;

}  // namespace

UsbController::UsbController(avr_t* avr) : avr_(avr) {
    auto take = [this](uint16_t addr) {
        auto& io = avr_->io[AVR_DATA_TO_IO(addr)];
        io.r.c = read_reg;
        io.r.param = this;
        io.w.c = write_reg;
        io.w.param = this;
    };
    take(PLLCSR);
    for (uint16_t addr = UHWCON; addr <= UEINT; ++addr) take(addr);
    avr_->data[USBCON] = usbcon_;
    // Both vectors are gated by USBE, as the controller's clock gates them.
    general_.vector = 10;
    general_.enable = AVR_IO_REGBIT(USBCON, 7);
    endpoint_.vector = 11;
    endpoint_.enable = AVR_IO_REGBIT(USBCON, 7);
    avr_register_vector(avr_, &general_);
    avr_register_vector(avr_, &endpoint_);
}

void UsbController::reset() {
    disable();
    uhwcon_ = 0, usbcon_ = 0x20, pllcsr_ = 0;
    vbus_seen_ = false;
    avr_->data[USBCON] = usbcon_;
}

// USBE cleared: the controller and its endpoints back to their reset state.
void UsbController::disable() {
    for (Endpoint& ep : eps_) ep = Endpoint{};
    udcon_ = 0x01, udint_ = 0, udien_ = 0, udaddr_ = 0;
    uenum_ = 0, uerst_ = 0, usbint_ = 0;
    frame_ = 0;
    idle_frames_ = 0;
    suspended_ = false;
}

bool UsbController::attached() const {
    return vbus_ && (usbcon_ & USBE) && !(usbcon_ & 0x20) && !(udcon_ & 0x01) && (pllcsr_ & 0x01);
}

// The VBUS level as the controller sees it through its pad; a change raises
// VBUSTI.
void UsbController::see_vbus() {
    bool seen = vbus_ && (usbcon_ & USBE) && (usbcon_ & OTGPADE);
    if (seen != vbus_seen_) usbint_ |= VBUSTI;
    vbus_seen_ = seen;
}

void UsbController::set_vbus(bool present) {
    vbus_ = present;
    see_vbus();
    update_interrupts();
}

uint8_t UsbController::read_reg(avr_t*, avr_io_addr_t addr, void* param) {
    return static_cast<UsbController*>(param)->read(addr);
}

void UsbController::write_reg(avr_t*, avr_io_addr_t addr, uint8_t v, void* param) {
    static_cast<UsbController*>(param)->write(addr, v);
}

uint8_t UsbController::ueintx(const Endpoint& ep) const {
    if (!ep.allocated) return 0;
    uint8_t v = ep.flags;
    if (ep.control()) return v;
    const Bank& b = ep.bank[ep.cpu];
    if (ep.is_in()) {
        if (!b.busy) v |= FIFOCON;
        if (!b.busy && b.data.size() < ep.size) v |= RWAL;
    } else {
        if (b.busy) v |= FIFOCON;
        if (b.busy && b.pos < b.data.size()) v |= RWAL;
    }
    return v;
}

uint8_t UsbController::read(uint16_t addr) {
    if (uenum_ == 7 && endpoint_register(addr)) return 0;  // UENUM 7 selects no endpoint
    Endpoint& ep = eps_[uenum_];
    switch (addr) {
    case PLLCSR: return pllcsr_;
    case UHWCON: return uhwcon_;
    case USBCON: return usbcon_;
    case USBSTA: return vbus_seen_ ? VBUS : 0;
    case USBINT: return usbint_;
    case UDCON: return udcon_;
    case UDINT: return udint_;
    case UDIEN: return udien_;
    case UDADDR: return udaddr_;
    case UDFNUML: return static_cast<uint8_t>(frame_);
    case UDFNUMH: return static_cast<uint8_t>(frame_ >> 8);
    case UEINTX: return ueintx(ep);
    case UENUM: return uenum_;
    case UERST: return uerst_;
    case UECONX: return static_cast<uint8_t>((ep.enabled ? EPEN : 0) | (ep.stall ? STALLRQ : 0));
    case UECFG0X: return ep.uecfg0x;
    case UECFG1X: return ep.uecfg1x;
    case UESTA0X: {
        uint8_t busy = 0;
        for (int i = 0; i < ep.banks; ++i) busy = static_cast<uint8_t>(busy + ep.bank[i].busy);
        return static_cast<uint8_t>((ep.allocated ? 0x80 : 0) | ep.errors | (ep.data1 ? 0x04 : 0) | busy);
    }
    case UEIENX: return ep.ueienx;
    case UEDATX: {
        if (!ep.allocated) return 0;
        Bank& b = ep.control() ? ep.bank[0] : ep.bank[ep.cpu];
        if (!ep.control() && (ep.is_in() || !b.busy)) return 0;
        return b.pos < b.data.size() ? b.data[b.pos++] : 0;
    }
    case UEBCLX: {
        if (!ep.allocated) return 0;
        if (ep.control()) {
            // One bank: what the host sent until the CPU acknowledges it,
            // then what the CPU writes for the host.
            if (ep.flags & (RXSTPI | RXOUTI)) return static_cast<uint8_t>(ep.bank[0].data.size() - ep.bank[0].pos);
            return static_cast<uint8_t>(ep.ep0_in.size());
        }
        const Bank& b = ep.bank[ep.cpu];
        if (ep.is_in()) return b.busy ? 0 : static_cast<uint8_t>(b.data.size());
        return b.busy ? static_cast<uint8_t>(b.data.size() - b.pos) : 0;
    }
    case UEINT: {
        uint8_t v = 0;
        for (int i = 0; i < 7; ++i)
            if (interrupting(eps_[i])) v = static_cast<uint8_t>(v | (1u << i));
        return v;
    }
    default: return avr_->data[addr];
    }
}

void UsbController::write(uint16_t addr, uint8_t v) {
    avr_->data[addr] = v;
    if (uenum_ == 7 && endpoint_register(addr)) return;
    Endpoint& ep = eps_[uenum_];
    switch (addr) {
    case PLLCSR: pllcsr_ = static_cast<uint8_t>((v & 0xFE) | ((v >> 1) & 1)); break;  // locks at once
    case UHWCON: uhwcon_ = v; break;
    case USBCON:
        if ((usbcon_ & USBE) && !(v & USBE)) disable();
        usbcon_ = v;
        see_vbus();
        break;
    case USBINT: usbint_ &= v; break;
    case UDCON: udcon_ = v; break;
    case UDINT: udint_ &= v; break;
    case UDIEN: udien_ = v; break;
    case UDADDR: udaddr_ = v; break;
    case UEINTX: write_ueintx(ep, v); break;
    case UENUM: uenum_ = v & 0x07; break;
    case UERST:
        for (int i = 0; i < 7; ++i)
            if ((v & (1u << i)) && !(uerst_ & (1u << i))) reset_fifo(eps_[i]);
        uerst_ = v;
        break;
    case UECONX:
        ep.enabled = v & EPEN;
        if (v & STALLRQ) ep.stall = true;
        if (v & STALLRQC) ep.stall = false;
        if (v & RSTDT) ep.data1 = false;
        if (!ep.enabled) {
            ep.allocated = false;
            ep.flags = 0;
        }
        break;
    case UECFG0X: ep.uecfg0x = v; break;
    case UECFG1X:
        ep.uecfg1x = v;
        if (v & 0x02) allocate(ep);
        else ep.allocated = false;
        break;
    case UESTA0X: ep.errors &= v; break;
    case UEIENX: ep.ueienx = v; break;
    case UEDATX:
        if (!ep.allocated) break;
        if (ep.control()) {
            if (ep.ep0_in.size() < ep.size) ep.ep0_in.push_back(v);
        } else if (ueintx(ep) & RWAL && ep.is_in()) {
            ep.bank[ep.cpu].data.push_back(v);
        }
        break;
    default: break;
    }
    update_interrupts();
}

void UsbController::write_ueintx(Endpoint& ep, uint8_t v) {
    if (!ep.allocated) return;
    uint8_t before = ueintx(ep);
    uint8_t cleared = static_cast<uint8_t>(before & ~v & FLAGS);
    ep.flags &= static_cast<uint8_t>(~cleared);
    if (ep.control()) {
        if (cleared & RXSTPI) {
            // Acknowledging a SETUP frees both directions of the bank.
            ep.ep0_in.clear();
            ep.ep0_in_ready = false;
            ep.flags |= TXINI;
        } else if (cleared & TXINI) {
            ep.ep0_in_ready = true;  // the bank goes out as it is
        }
        if (cleared & RXOUTI) {
            ep.bank[0].data.clear();
            ep.bank[0].pos = 0;
        }
        return;
    }
    if (!(before & FIFOCON) || (v & FIFOCON)) return;
    // FIFOCON written 0: the CPU is done with its current bank.
    Bank& b = ep.bank[ep.cpu];
    if (ep.is_in()) {
        b.busy = true;
        ep.cpu = (ep.cpu + 1) % ep.banks;
        if (!ep.bank[ep.cpu].busy) ep.flags |= TXINI;
    } else {
        b = Bank{};
        ep.cpu = (ep.cpu + 1) % ep.banks;
        if (ep.bank[ep.cpu].busy) ep.flags |= RXOUTI;
    }
}

void UsbController::allocate(Endpoint& ep) {
    ep.size = size_t{8} << ((ep.uecfg1x >> 4) & 0x07);
    ep.banks = ((ep.uecfg1x >> 2) & 0x03) ? 2 : 1;
    ep.allocated = true;
    ep.data1 = false;
    reset_fifo(ep);
}

void UsbController::reset_fifo(Endpoint& ep) {
    for (Bank& b : ep.bank) b = Bank{};
    ep.cpu = ep.host = 0;
    ep.ep0_in.clear();
    ep.ep0_in_ready = false;
    ep.flags = (ep.is_in() || ep.control()) ? TXINI : 0;
}

bool UsbController::interrupting(const Endpoint& ep) {
    return (ep.flags & ep.ueienx & FLAGS) || (ep.errors && (ep.ueienx & FLERRE));
}

void UsbController::update_interrupts() {
    bool general = (udint_ & udien_ & UDINT_FLAGS) || ((usbint_ & VBUSTI) && (usbcon_ & VBUSTE));
    bool endpoint = false;
    for (const Endpoint& ep : eps_) endpoint = endpoint || interrupting(ep);
    for (auto [vector, wanted] : {std::pair{&general_, general}, std::pair{&endpoint_, endpoint}}) {
        if (wanted && !vector->pending) avr_raise_interrupt(avr_, vector);
        if (!wanted && vector->pending) avr_clear_interrupt(avr_, vector);
    }
}

void UsbController::bus_reset() {
    for (Endpoint& ep : eps_) ep = Endpoint{};
    udaddr_ = 0;
    udint_ |= EORSTI;
    idle_frames_ = 0;
    suspended_ = false;
    update_interrupts();
}

void UsbController::start_of_frame() {
    frame_ = (frame_ + 1) & 0x7FF;
    udint_ |= SOFI;
    idle_frames_ = 0;
    if (suspended_) {
        suspended_ = false;
        udint_ |= WAKEUPI;
    }
    update_interrupts();
}

void UsbController::idle_frame() {
    if (!attached() || suspended_ || ++idle_frames_ < SUSPEND_FRAMES) return;
    suspended_ = true;
    udint_ |= SUSPI;
    update_interrupts();
}

bool UsbController::in_waiting(uint8_t endpoint) const {
    if (endpoint > 6) return false;
    const Endpoint& ep = eps_[endpoint];
    return ep.allocated && !ep.control() && ep.is_in() && (ep.bank[0].busy || ep.bank[1].busy);
}

Handshake UsbController::setup(uint8_t address, const uint8_t packet[8]) {
    Endpoint& ep = eps_[0];
    if (!attached() || address != this->address() || !ep.allocated) return Handshake::none;
    ep.stall = false;
    ep.bank[0].data.assign(packet, packet + 8);
    ep.bank[0].pos = 0;
    ep.ep0_in.clear();
    ep.ep0_in_ready = false;
    ep.flags = static_cast<uint8_t>((ep.flags & ~(RXOUTI | TXINI)) | RXSTPI);
    update_interrupts();
    return Handshake::ack;
}

Handshake UsbController::out(uint8_t address, uint8_t endpoint, const uint8_t* data, size_t length, bool data1) {
    if ((endpoint & 0x0F) > 6) return Handshake::none;
    Endpoint& ep = eps_[endpoint & 0x0F];
    if (!attached() || address != this->address() || !ep.allocated || !ep.enabled) return Handshake::none;
    Handshake result = Handshake::ack;
    // A packet longer than the bank keeps what fits and flags the overflow.
    size_t kept = std::min(length, ep.size);
    if (ep.stall) {
        ep.flags |= STALLEDI;
        result = Handshake::stall;
    } else if (ep.control()) {
        if (ep.flags & (RXOUTI | RXSTPI)) {
            result = Handshake::nak;
        } else {
            if (kept < length) ep.errors |= OVERFI;
            ep.bank[0].data.assign(data, data + kept);
            ep.bank[0].pos = 0;
            ep.flags |= RXOUTI;
        }
    } else {
        Bank& b = ep.bank[ep.host];
        if (ep.is_in()) {
            result = Handshake::none;
        } else if (data1 != ep.data1) {
            // The host missed our ACK and sent the packet again: ACK it and
            // drop the copy.
        } else if (b.busy) {
            ep.flags |= NAKOUTI;
            result = Handshake::nak;
        } else {
            if (kept < length) ep.errors |= OVERFI;
            ep.data1 = !ep.data1;
            b.data.assign(data, data + kept);
            b.pos = 0;
            b.busy = true;
            if (ep.host == ep.cpu) ep.flags |= RXOUTI;
            ep.host = (ep.host + 1) % ep.banks;
        }
    }
    update_interrupts();
    return result;
}

Handshake UsbController::in(uint8_t address, uint8_t endpoint, std::vector<uint8_t>& data, bool* data1, bool acked) {
    data.clear();
    if ((endpoint & 0x0F) > 6) return Handshake::none;
    Endpoint& ep = eps_[endpoint & 0x0F];
    if (!attached() || address != this->address() || !ep.allocated || !ep.enabled) return Handshake::none;
    Handshake result = Handshake::ack;
    if (ep.stall) {
        ep.flags |= STALLEDI;
        result = Handshake::stall;
    } else if (ep.control()) {
        if (ep.ep0_in_ready) {
            data.swap(ep.ep0_in);
            ep.ep0_in.clear();
            ep.ep0_in_ready = false;
            ep.flags |= TXINI;
        } else {
            ep.flags |= NAKINI;
            result = Handshake::nak;
        }
    } else {
        Bank& b = ep.bank[ep.host];
        if (!ep.is_in()) {
            result = Handshake::none;
        } else if (!b.busy) {
            ep.flags |= NAKINI;
            result = Handshake::nak;
        } else {
            data = b.data;
            if (data1) *data1 = ep.data1;
            if (acked) {
                // Only the host's ACK frees the bank and moves the PID on.
                ep.data1 = !ep.data1;
                b = Bank{};
                ep.host = (ep.host + 1) % ep.banks;
                if (!ep.bank[ep.cpu].busy) ep.flags |= TXINI;
            }
        }
    }
    update_interrupts();
    return result;
}

}  // namespace vboard
