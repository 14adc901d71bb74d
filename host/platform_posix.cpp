// POSIX backend of the platform seam (Linux, macOS).
#include "platform.h"

#include "interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <nettle/sha1.h>

extern char** environ;

#if defined(__APPLE__)
#include <IOKit/serial/ioss.h>
#include <mach-o/dyld.h>
#endif

namespace brindle {
namespace {

// The port that holds the terminal's exclusive flag, for the interrupt
// handler to give it up: on a pseudo-terminal the flag outlives the program,
// and every later opener but root would be refused.
volatile sig_atomic_t g_exclusive_fd = -1;

// Harmless on what is not a terminal (ENOTTY); safe in a signal handler.
void release_exclusive(int fd) { ioctl(fd, TIOCNXCL); }

class PosixPort : public SerialPort {
public:
    explicit PosixPort(int fd) : fd_(fd) { g_exclusive_fd = fd; }
    ~PosixPort() override {
        g_exclusive_fd = -1;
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

namespace {

volatile sig_atomic_t g_child_running;
volatile sig_atomic_t g_interrupted;

void on_interrupt(int signal_number) {
    if (status_line_shown) {
        status_line_shown = 0;
        ssize_t written = ::write(STDOUT_FILENO, STATUS_CLEAR, sizeof STATUS_CLEAR - 1);
        (void)written;  // nothing more to do for a screen that takes nothing
    }
    if (g_exclusive_fd >= 0) release_exclusive(g_exclusive_fd);
    for (int i = 0; i < INTERRUPT_SLOTS; ++i)
        if (interrupt_armed[i]) ::unlink(interrupt_paths[i]);
    signal(signal_number, SIG_DFL);  // a second one ends the program at once
    if (g_child_running) {
        g_interrupted = signal_number;
        return;
    }
    raise(signal_number);
}

}  // namespace

void end_if_interrupted() {
    if (!g_interrupted) return;
    signal(g_interrupted, SIG_DFL);
    raise(g_interrupted);
}

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free descriptor: this one.
        if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) std::abort();
    }
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        // A signal the caller had ignored (a background job) stays ignored.
        if (sigaction(signal_number, &action, &before) == 0 && before.sa_handler == SIG_IGN)
            sigaction(signal_number, &before, nullptr);
    }
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

int terminal_columns() {
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

uint32_t tick_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void sleep_seconds(unsigned seconds) {
    timespec left{static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool sha1(const uint8_t* data, size_t size, uint8_t digest[SHA1_SIZE]) {
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, size, data);
    sha1_digest(&context, SHA1_SIZE, digest);
    return true;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

class PosixFile : public NewFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    bool append(const void* bytes, size_t count) override {
        const char* p = static_cast<const char*>(bytes);
        while (count > 0) {
            ssize_t put = ::write(fd_, p, count);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            p += put;
            count -= static_cast<size_t>(put);
        }
        return fsync(fd_) == 0;
    }

    bool truncate(uint64_t size) override {
        off_t at = static_cast<off_t>(size);
        return ftruncate(fd_, at) == 0 && lseek(fd_, at, SEEK_SET) == at;
    }

private:
    int fd_;
};

}  // namespace

CreateResult create_new_file(const std::string& path, std::unique_ptr<NewFile>& file, std::string* reason) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && reason) *reason = std::string(std::strerror(errno)) + ".";
    if (fd < 0) return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
    file = std::make_unique<PosixFile>(fd);
    return CreateResult::created;
}

std::string last_system_error() { return std::string(std::strerror(errno)) + "."; }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

namespace {

// Has the folder that holds path keep its entries on the disk.
bool sync_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file system that cannot
    ::close(fd);
    return ok;
}

}  // namespace

bool rename_new_file(const std::string& from, const std::string& to, std::string& reason) {
    bool renamed = false;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    renamed = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    bool tried = renamed || (errno != EINVAL && errno != ENOSYS);
#else
    bool tried = false;
#endif
    if (!tried) {
        // A second name, then the first one gone: never over another file.
        renamed = ::link(from.c_str(), to.c_str()) == 0;
        if (renamed) ::unlink(from.c_str());
        // A file system without links (FAT): looked at, then renamed.
        else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)
            renamed = path_exists(to) ? (errno = EEXIST, false) : ::rename(from.c_str(), to.c_str()) == 0;
    }
    if (!renamed) {
        reason = std::string(std::strerror(errno)) + ".";
        return false;
    }
    if (!sync_folder_of(to)) {
        reason = std::string(std::strerror(errno)) + ".";
        return false;
    }
    return true;
}

bool read_regular_file(const std::string& path, size_t limit, std::string& text) {
    // Not blocking: a pipe without a writer must not hold the program.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    text.clear();
    while (ok && text.size() < limit) {
        char chunk[1024];
        size_t want = std::min(sizeof chunk, limit - text.size());
        ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return ok;
}

std::string executable_dir() {
    std::string path;
#if defined(__APPLE__)
    char buffer[PATH_MAX];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) != 0) return {};
    char resolved[PATH_MAX];
    if (!realpath(buffer, resolved)) return {};
    path = resolved;
#else
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    path.assign(buffer, static_cast<size_t>(n));
#endif
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool has_folder(const std::string& path) { return path.find('/') != std::string::npos; }

namespace {

bool executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool find_avrdude(Avrdude& avrdude) {
    avrdude = Avrdude{};
    if (executable("./avrdude")) {
        avrdude.program = "./avrdude";
    } else if (const char* path = std::getenv("PATH")) {
        std::string dirs = path;
        for (size_t begin = 0; begin <= dirs.size();) {
            size_t end = dirs.find(':', begin);
            if (end == std::string::npos) end = dirs.size();
            std::string dir = dirs.substr(begin, end - begin);
            std::string candidate = (dir.empty() ? "." : dir) + "/avrdude";
            if (executable(candidate)) {
                avrdude.program = candidate;
                break;
            }
            begin = end + 1;
        }
    }
    if (path_exists("avrdude.conf")) avrdude.config = "avrdude.conf";
    return !avrdude.program.empty();
}

int run_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child starts with the default actions, as any program expects.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    g_child_running = 1;
    int spawned = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    bool waited = spawned == 0;
    while (waited && waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) waited = false;
    g_child_running = 0;
    if (!waited) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace brindle
