// The usb-redir bridge's side of the socket: the listening socket, one peer
// at a time, the bytes both ways (never more of the peer's requests than
// the bridge's queues hold), and the loop that runs the board between.
#include "usbredir_bridge.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <usbredirparser.h>

#include "pacing.h"

namespace vboard {

namespace {

// Simulated time between looks at the socket: a quarter of a frame.
constexpr uint64_t SLICE_CYCLES = CYCLES_PER_MS / 4;
// How long the board's clock waits for a peer that has no read pending
// while the firmware has data to send. An emulated guest takes tens of
// milliseconds at times to ask again where a PC takes microseconds.
constexpr std::chrono::seconds PEER_PATIENCE{2};
// What the bridge holds of the peer's requests before it stops reading the
// socket, as a host controller NAKs what it has no room for: the peer's
// requests then wait in its own queue and the socket's, and a peer that
// sends faster than the board takes costs no memory here. A legitimate
// peer (cdc_acm keeps 16 reads and a few writes of at most 4 KiB in
// flight) never comes near them.
constexpr size_t MAX_CONTROLS = 16;
constexpr size_t MAX_TRANSFERS = 256;        // bulk reads, and bulk writes
constexpr size_t MAX_OUT_BYTES = 64 * 1024;  // bulk OUT data, or the bootloader's replies

}  // namespace

UsbRedirBridge::UsbRedirBridge(Board& board, std::string path) : board_(board), path_(std::move(path)) {
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0) throw std::runtime_error("socket path " + path_ + " is taken");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path " + path_ + " is too long");
    std::memcpy(address.sun_path, path_.c_str(), path_.size());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0) {
        std::string reason = std::strerror(errno);
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("cannot listen on " + path_ + ": " + reason);
    }
    // Nobody polls the bulk IN endpoint but for the peer's requests.
    board_.host().set_reading(false);
}

UsbRedirBridge::~UsbRedirBridge() {
    drop_peer();
    close(listener_);
    unlink(path_.c_str());
}

void UsbRedirBridge::accept_peer() {
    peer_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer_ < 0) return;
    parser_ = usbredirparser_create();
    parser_->priv = this;
    parser_->log_func = log_cb;
    parser_->read_func = read_cb;
    parser_->write_func = write_cb;
    parser_->hello_func = hello_cb;
    parser_->reset_func = reset_cb;
    parser_->set_configuration_func = set_configuration_cb;
    parser_->get_configuration_func = get_configuration_cb;
    parser_->set_alt_setting_func = set_alt_setting_cb;
    parser_->get_alt_setting_func = get_alt_setting_cb;
    parser_->start_interrupt_receiving_func = start_interrupt_cb;
    parser_->stop_interrupt_receiving_func = stop_interrupt_cb;
    parser_->cancel_data_packet_func = cancel_cb;
    parser_->control_packet_func = control_cb;
    parser_->bulk_packet_func = bulk_cb;
    parser_->interrupt_packet_func = interrupt_cb;
    // QEMU's xHCI wants each endpoint's packet size, 64-bit ids and bulk
    // lengths above 64 KiB.
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                    usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length})
        usbredirparser_caps_set_cap(caps, cap);
    usbredirparser_init(parser_, "brindle-vboard", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    std::printf("usb-redir peer connected\n");
    std::fflush(stdout);
}

void UsbRedirBridge::drop_peer() {
    if (parser_) usbredirparser_destroy(parser_);
    parser_ = nullptr;
    if (peer_ >= 0) {
        close(peer_);
        std::printf("usb-redir peer gone\n");
        std::fflush(stdout);
    }
    peer_ = -1;
    peer_ready_ = connected_ = announcing_ = false;
    boot_.reset();  // a new peer finds the bootloader's device anew
    boot_exit_.reset();
    forget_transfers();
}

int UsbRedirBridge::read_cb(void* priv, uint8_t* data, int count) {
    UsbRedirBridge& b = *static_cast<UsbRedirBridge*>(priv);
    // The parser reads on while the socket has data, calling back for each
    // packet: once the queues are full it is told there is nothing more, or
    // a peer that keeps the socket busy would never be held.
    if (b.full()) return 0;
    ssize_t n = read(b.peer_, data, static_cast<size_t>(count));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return -1;  // the peer closed the connection
}

int UsbRedirBridge::write_cb(void* priv, uint8_t* data, int count) {
    ssize_t n = send(static_cast<UsbRedirBridge*>(priv)->peer_, data, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
}

void UsbRedirBridge::log_cb(void*, int level, const char* message) {
    if (level <= usbredirparser_warning) std::fprintf(stderr, "brindle-vboard: usbredir: %s\n", message);
}

bool UsbRedirBridge::owes_read() const {
    const UsbHost& host = board_.host();
    return parser_ && connected_ && controls_.empty() && writes_.empty() && host.cdc() && host.reads_pending() == 0 &&
           board_.usb().in_waiting(host.cdc()->in_endpoint);
}

bool UsbRedirBridge::full() const {
    size_t out_bytes = 0;
    for (const Transfer& t : writes_) out_bytes += t.data.size();
    if (boot_) out_bytes += boot_->to_host().size();
    return controls_.size() >= MAX_CONTROLS || reads_.size() >= MAX_TRANSFERS || writes_.size() >= MAX_TRANSFERS ||
           out_bytes >= MAX_OUT_BYTES;
}

short UsbRedirBridge::wanted() const { return full() ? 0 : POLLIN; }

bool UsbRedirBridge::exchange() {
    // While full, only a hang-up is looked for (poll reports it unasked).
    bool room = !full();
    pollfd p{peer_, static_cast<short>(room ? POLLIN : 0), 0};
    if (poll(&p, 1, 0) > 0) {
        if (!room && (p.revents & (POLLHUP | POLLERR))) return false;
        if (room && usbredirparser_do_read(parser_) == usbredirparser_read_io_error) return false;
    }
    while (usbredirparser_has_data_to_write(parser_)) {
        int r = usbredirparser_do_write(parser_);
        if (r < 0) return false;
        if (usbredirparser_has_data_to_write(parser_)) {
            // The peer is not reading yet: wait for room, briefly.
            pollfd out{peer_, POLLOUT, 0};
            if (poll(&out, 1, 1) <= 0) break;
        }
    }
    return true;
}

void UsbRedirBridge::serve(const std::atomic<bool>& stop, bool real_time) {
    using clock = std::chrono::steady_clock;
    RealTimePacer pacer(board_.cycle());
    clock::time_point waiting_since{};
    bool waiting = false;
    while (!stop) {
        if (peer_ < 0) accept_peer();
        if (parser_) {
            if (!exchange()) drop_peer();
        }
        if (owes_read()) {
            // The board's clock waits for the peer, up to a limit; the
            // firmware's send time-out then counts the host's delays and
            // not the emulator's.
            auto now = clock::now();
            if (!waiting) waiting_since = now;
            waiting = true;
            if (now - waiting_since < PEER_PATIENCE) {
                pollfd p{peer_, wanted(), 0};
                poll(&p, 1, 1);
                pacer.restart(board_.cycle());
                continue;
            }
        } else {
            waiting = false;
        }
        if (boot_) {
            if (parser_) serve_bootloader();
            if (parser_ && !exchange()) drop_peer();
            pollfd p{peer_ >= 0 ? peer_ : listener_, peer_ >= 0 ? wanted() : short{POLLIN}, 0};
            poll(&p, 1, 1);
            pacer.restart(board_.cycle());
            continue;
        }
        if (parser_) {
            watch_attachment();
            step();
        }
        board_.mcu().run(SLICE_CYCLES);
        if (parser_) {
            finish_step();
            if (!exchange()) drop_peer();
        }
        // Ahead of the wall clock: wait for it, or for the peer, whose
        // request the board then takes up at once.
        if (real_time) pacer.wait(board_.cycle(), parser_ ? peer_ : listener_, parser_ ? wanted() : short{POLLIN});
    }
}

}  // namespace vboard
