// The usb-redir bridge against a peer that sends requests without waiting
// for their answers: it stops reading the socket while its queues are full,
// as a host controller NAKs, so the peer gets only a bounded amount into it
// (the bridge's queues and the socket's buffers) however much it sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <usbredirparser.h>

#include "board.h"
#include "temp_dir.h"
#include "usbredir_bridge.h"

using namespace vboard;

namespace {

// The QEMU side of the socket: usbredirparser as the guest, its replies
// read and dropped.
class Peer {
public:
    explicit Peer(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // What the socket itself holds is the peer's send buffer: set, so
        // that the bound below does not hang on the machine's default.
        int buffer = 128 * 1024;
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        parser_ = usbredirparser_create();
        parser_->priv = this;
        parser_->read_func = [](void* priv, uint8_t* data, int count) -> int {
            ssize_t n = recv(static_cast<Peer*>(priv)->fd_, data, static_cast<size_t>(count), MSG_DONTWAIT);
            return n > 0 ? static_cast<int>(n) : (n < 0 && errno == EAGAIN ? 0 : -1);
        };
        parser_->write_func = [](void* priv, uint8_t* data, int count) -> int {
            Peer& p = *static_cast<Peer*>(priv);
            ssize_t n = send(p.fd_, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN ? 0 : -1;
            p.sent_ += static_cast<size_t>(n);
            return static_cast<int>(n);
        };
        parser_->log_func = [](void*, int, const char*) {};
        parser_->hello_func = [](void*, usb_redir_hello_header*) {};
        parser_->device_connect_func = [](void* priv, usb_redir_device_connect_header*) {
            static_cast<Peer*>(priv)->device_ = true;
        };
        parser_->device_disconnect_func = [](void*) {};
        parser_->interface_info_func = [](void*, usb_redir_interface_info_header*) {};
        parser_->ep_info_func = [](void*, usb_redir_ep_info_header*) {};
        parser_->configuration_status_func = [](void* priv, uint64_t, usb_redir_configuration_status_header* h) {
            static_cast<Peer*>(priv)->configured_ = h->status == usb_redir_success;
        };
        parser_->control_packet_func = [](void* priv, uint64_t, usb_redir_control_packet_header*, uint8_t* data,
                                          int) { usbredirparser_free_packet_data(static_cast<Peer*>(priv)->parser_, data); };
        parser_->bulk_packet_func = [](void* priv, uint64_t, usb_redir_bulk_packet_header*, uint8_t* data, int) {
            usbredirparser_free_packet_data(static_cast<Peer*>(priv)->parser_, data);
        };
        uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
        usbredirparser_init(parser_, "flood", caps, USB_REDIR_CAPS_SIZE, 0);
    }
    ~Peer() {
        if (parser_) usbredirparser_destroy(parser_);
        if (fd_ >= 0) close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Waits, answering nothing, for the board's device and configures it,
    // as QEMU does before the guest's first transfer; false when that took
    // longer than a few seconds.
    bool configure() {
        auto start = std::chrono::steady_clock::now();
        bool asked = false;
        while (!configured_ && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            if (device_ && !asked) {
                usb_redir_set_configuration_header h{1};
                usbredirparser_send_set_configuration(parser_, 0, &h);
                asked = true;
            }
            if (usbredirparser_has_data_to_write(parser_) && usbredirparser_do_write(parser_) < 0) return false;
            if (usbredirparser_do_read(parser_) < 0) return false;
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 5);
        }
        return configured_;
    }
    usbredirparser* parser() const { return parser_; }
    size_t sent() const { return sent_; }

    // Sends what `next` queues, one request after another, never waiting
    // for an answer, until `goal` bytes went into the socket or the socket
    // took nothing for a while (the bridge holds it), for at most `window`.
    void flood(const std::function<void()>& next, size_t goal, std::chrono::milliseconds window) {
        auto start = std::chrono::steady_clock::now(), moved = start;
        while (sent_ < goal && std::chrono::steady_clock::now() - start < window &&
               std::chrono::steady_clock::now() - moved < std::chrono::milliseconds(300)) {
            size_t before = sent_;
            if (!usbredirparser_has_data_to_write(parser_)) next();
            if (usbredirparser_do_write(parser_) < 0) break;
            if (usbredirparser_do_read(parser_) < 0) break;  // the bridge's answers, dropped
            if (sent_ != before) moved = std::chrono::steady_clock::now();
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 1);
        }
    }

private:
    int fd_ = -1;
    usbredirparser* parser_ = nullptr;
    size_t sent_ = 0;
    bool device_ = false, configured_ = false;
};

struct FloodCase {
    const char* name;
    std::function<void(usbredirparser*, uint64_t)> request;
};

class UsbRedirFlood : public testing::TestWithParam<FloodCase> {};

// 16 MiB of requests at once: without a bound the bridge read them as fast
// as they came (16 MiB of bulk OUT in a second, 5 MiB of control requests
// in 3 s here; over 500 MiB in 10 s from a faster peer), and a bound checked
// only between the parser's reads still let 0.7 to 16 MiB in. The peer now
// gets in at most the bridge's queues (64 KiB of data) and its socket's send
// buffer (set to 128 KiB, which the kernel doubles): 288 KiB of bulk OUT and
// 87 KiB of control requests here, as the board takes nothing while nobody
// reads its echo.
TEST_P(UsbRedirFlood, ThePeerIsHeldWhileTheQueuesAreFull) {
    testsupport::TempDir dir;
    Board board(FIRMWARE_ELF);
    UsbRedirBridge bridge(board, dir / "board.sock");
    ASSERT_TRUE(board.wait_attached(1000));
    std::atomic<bool> stop{false};
    std::thread serving([&] { bridge.serve(stop, true); });
    {
        Peer peer(dir / "board.sock");
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.configure());
        uint64_t id = 1;
        constexpr size_t goal = 16u << 20;
        peer.flood([&] { GetParam().request(peer.parser(), id++); }, goal, std::chrono::seconds(3));
        EXPECT_LT(peer.sent(), 512u << 10) << GetParam().name << ": " << id << " requests taken";
    }
    stop = true;
    serving.join();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, UsbRedirFlood,
    testing::Values(FloodCase{"bulk OUT of 4 KiB",
                              [](usbredirparser* parser, uint64_t id) {
                                  static std::vector<uint8_t> data(4096, 'x');
                                  usb_redir_bulk_packet_header h{0x02, 0, 4096, 0, 0};
                                  usbredirparser_send_bulk_packet(parser, id, &h, data.data(), 4096);
                              }},
                    FloodCase{"GET_DESCRIPTOR",
                              [](usbredirparser* parser, uint64_t id) {
                                  // Small: many at once, or the peer's own loop sets the pace.
                                  usb_redir_control_packet_header h{0x80, usb::GET_DESCRIPTOR, usb::STANDARD_DEVICE_IN, 0,
                                                                    usb::descriptor(usb::DEVICE_DESCRIPTOR), 0, 18};
                                  for (uint64_t i = 0; i < 64; ++i)
                                      usbredirparser_send_control_packet(parser, id << 6 | i, &h, nullptr, 0);
                              }}),
    [](const testing::TestParamInfo<FloodCase>& info) { return info.index == 0 ? "BulkOut" : "Control"; });

}  // namespace
