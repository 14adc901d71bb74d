// POSIX backend of the platform seam: the serial port and the boards'
// listing (Linux, macOS).
#include "platform.h"
#include "platform_posix.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <IOKit/serial/ioss.h>
#endif

namespace brindle {

volatile sig_atomic_t posix_exclusive_fd = -1;

void release_exclusive(int fd) { ioctl(fd, TIOCNXCL); }

namespace {

class PosixPort : public SerialPort {
public:
    explicit PosixPort(int fd) : fd_(fd) { posix_exclusive_fd = fd; }
    ~PosixPort() override {
        posix_exclusive_fd = -1;
        release_exclusive(fd_);
        ::close(fd_);
    }
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    bool configure(unsigned timeout_ms) override {
        termios tio{};
        if (tcgetattr(fd_, &tio) != 0) return false;
        cfmakeraw(&tio);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
#ifdef CRTSCTS
        tio.c_cflag &= ~CRTSCTS;
#endif
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
#if defined(B921600)
        if (cfsetispeed(&tio, B921600) != 0 || cfsetospeed(&tio, B921600) != 0) return false;
#endif
        if (tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
#if defined(__APPLE__)
        speed_t speed = 921600;
        if (ioctl(fd_, IOSSIOSPEED, &speed) != 0 && errno != ENOTTY) return false;
#endif
        // A pseudo-terminal has no modem lines; there the request fails with
        // ENOTTY or EINVAL and the port is as configured as it can be.
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (ioctl(fd_, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) return false;
        timeout_ms_ = timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms);
        return true;
    }

    long read(void* buffer, size_t count) override {
        if (!wait(POLLIN)) return failed_ ? -1 : 0;
        if (count == 0) return 0;
        ssize_t got = ::read(fd_, buffer, count);
        if (got > 0) return got;
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        return -1;  // end of file (the other side went away) or an error
    }

    long write(const void* bytes, size_t count) override {
        if (count == 0) return 0;
        if (!wait(POLLOUT)) return failed_ ? -1 : 0;
        ssize_t put = ::write(fd_, bytes, count);
        if (put >= 0) return put;
        if (errno == EAGAIN || errno == EINTR) return 0;
        return -1;
    }

private:
    // One poll of at most the time-out. False when the port is not ready;
    // failed_ tells a hang-up or error apart from plain silence.
    bool wait(short event) {
        pollfd p{fd_, event, 0};
        failed_ = false;
        int n = poll(&p, 1, timeout_ms_);
        if (n < 0) {
            failed_ = errno != EINTR;
            return false;
        }
        if (n == 0) return false;
        if (p.revents & event) return true;
        failed_ = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        return false;
    }

    int fd_;
    int timeout_ms_ = 1;
    bool failed_ = false;
};

int open_exclusive(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // TIOCEXCL keeps other openers out (except privileged ones); the lock
    // keeps out every other program that asks for one, root included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held by another program: say busy, not "try again".
        int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (isatty(fd)) ioctl(fd, TIOCEXCL);
    return fd;
}

}  // namespace

std::unique_ptr<SerialPort> open_serial_port(const std::string& name, std::string* reason) {
    int fd = open_exclusive(name);
    int error = errno;
    if (fd < 0 && name.find('/') == std::string::npos) {
        fd = open_exclusive("/dev/" + name);
        // The retry's reason, unless it only found nothing where the name as
        // typed found something that would not open.
        if (fd < 0 && !(errno == ENOENT && error != ENOENT)) error = errno;
    }
    if (fd >= 0) return std::make_unique<PosixPort>(fd);
    if (reason) *reason = std::string(std::strerror(error)) + ".";
    return nullptr;
}

namespace {

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool hex_is(const std::string& text, unsigned value) {
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    return !text.empty() && *end == '\0' && parsed == value;
}

}  // namespace

std::vector<std::string> find_boards_in_sysfs(const std::string& root) {
    std::vector<std::string> boards;
    const std::string ttys = root + "/class/tty";
    DIR* dir = opendir(ttys.c_str());
    if (!dir) return boards;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name[0] == '.') continue;
        // The tty's device is the USB interface; the USB device above it
        // carries the identity.
        const std::string usb_device = ttys + "/" + name + "/device/..";
        if (hex_is(first_line(usb_device + "/idVendor"), BOARD_VENDOR_ID) &&
            hex_is(first_line(usb_device + "/idProduct"), BOARD_PRODUCT_ID))
            boards.push_back("/dev/" + name);
    }
    closedir(dir);
    return boards;
}

std::vector<std::string> find_boards() {
#if defined(__linux__)
    return find_boards_in_sysfs("/sys");
#elif defined(__APPLE__)
    std::vector<std::string> boards;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* entry = readdir(dir))
            if (std::strncmp(entry->d_name, "cu.usbmodem", 11) == 0) boards.push_back(std::string("/dev/") + entry->d_name);
        closedir(dir);
    }
    return boards;
#else
    return {};
#endif
}

}  // namespace brindle
