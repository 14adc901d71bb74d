// POSIX backend of the platform seam (Linux, macOS): the process, its
// interrupts, the terminal, the clock, SHA-1 and child programs. The serial
// port is in platform_posix_serial.cpp, files in platform_posix_files.cpp.
#include "platform.h"
#include "platform_posix.h"

#include "interrupt.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nettle/md5.h>
#include <nettle/sha1.h>

// environ is passed to posix_spawn so the child starts with this process's environment as it
// stands.
extern char** environ;

namespace brindle {

namespace {

// Set only around the spawn and wait in run_program; the handler reads it to choose between
// deferring the signal and re-raising it at once.
volatile sig_atomic_t g_child_running;
// The deferred signal number, 0 while none is pending, left for end_if_interrupted to re-raise
// once the child has been reaped.
volatile sig_atomic_t g_interrupted;

// Before the process ends it wipes the status line, gives up the serial port's exclusive flag and
// unlinks every armed interrupt path, so nothing is left half done on screen or disk.
void on_interrupt(int signal_number) {
    if (status_line_shown) {
        status_line_shown = 0;
        ssize_t written = ::write(STDOUT_FILENO, STATUS_CLEAR, sizeof STATUS_CLEAR - 1);
        (void)written;  // nothing more to do for a screen that takes nothing
    }
    if (posix_exclusive_fd >= 0) release_exclusive(posix_exclusive_fd);
    for (int i = 0; i < INTERRUPT_SLOTS; ++i)
        if (interrupt_armed[i]) ::unlink(interrupt_paths[i]);
    signal(signal_number, SIG_DFL);  // a second one ends the program at once
    // A Ctrl-C from the terminal also reaches the child, which shares the process group; the
    // parent only records it and returns, so waitpid can still collect the child.
    if (g_child_running) {
        g_interrupted = signal_number;
        return;
    }
    // The default action is back in place, so re-raising ends the process by this same signal and
    // its parent sees the real cause.
    raise(signal_number);
}

}  // namespace

// Called after run_program; the handler has already cleaned up, so all that is left is to restore
// the default action and re-raise the recorded signal.
void end_if_interrupted() {
    if (!g_interrupted) return;
    signal(g_interrupted, SIG_DFL);
    raise(g_interrupted);
}

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF shows a free slot; an open descriptor, or any other fcntl failure, is left
        // alone. Filling 0 to 2 keeps a file opened later from taking number 1 and receiving what
        // is printed.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free descriptor: this one.
        if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) std::abort();
    }
    // Writing past the file-size limit then fails with EFBIG instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    // sa_flags stays zero (no SA_RESTART), so interrupted blocking calls return EINTR; nanosleep
    // and waitpid below retry on it.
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

// Monotonic milliseconds cut to 32 bits, so the value wraps; differences taken by unsigned
// subtraction survive the wrap, e.g. 5 - 4294967291 = 10.
uint32_t tick_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// nanosleep writes the time still left back into left, so an interrupted sleep resumes for just
// the remainder.
void sleep_seconds(unsigned seconds) {
    timespec left{static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Nettle's hash does not report failure, so this returns true; the bool matches the Win32 backend,
// where BCrypt can fail.
bool sha1(const uint8_t* data, size_t size, uint8_t digest[SHA1_SIZE]) {
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, size, data);
    sha1_digest(&context, SHA1_SIZE, digest);
    return true;
}

bool md5(const uint8_t* data, size_t size, uint8_t digest[MD5_SIZE]) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, size, data);
    md5_digest(&context, MD5_SIZE, digest);
    return true;
}

namespace {

bool executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Looks in the current folder first, then in each PATH entry in order; an empty entry means the
// current folder. For example, PATH "/usr/bin::/bin" tries /usr/bin/name, ./name, then /bin/name.
// Returns an empty string when nothing is found or PATH is unset.
std::string find_program(const std::string& name) {
    if (executable("./" + name)) return "./" + name;
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string dirs = path;
    // The <= lets a trailing colon yield a last empty entry; after the final entry, begin becomes
    // size + 1 and the loop stops.
    for (size_t begin = 0; begin <= dirs.size();) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(begin, end - begin);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (executable(candidate)) return candidate;
        begin = end + 1;
    }
    return {};
}

// Returns the child's exit status, or -1 when it could not be started or waited for, or was ended
// by a signal. argv points into program and args, which outlive the call.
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
    // SIGXFSZ is ignored in this process, and an ignored signal stays ignored across exec, so it
    // is reset as well.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    // Set before the spawn, so a signal that arrives before the wait is deferred rather than
    // ending the parent with the child unreaped.
    g_child_running = 1;
    int spawned = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    bool waited = spawned == 0;
    // A wait cut short by a deferred signal (EINTR) is retried; any other error gives up and
    // yields -1.
    while (waited && waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) waited = false;
    g_child_running = 0;
    if (!waited) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace brindle
