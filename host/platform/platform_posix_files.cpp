// POSIX backend of the platform seam: files and paths (Linux, macOS).
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace brindle {

// lstat counts a dangling symbolic link as present, since the name itself is taken.
bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Owns a descriptor opened for writing by create_new_file; the destructor closes it.
class PosixFile : public NewFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    // write may put fewer bytes than asked, so this loops. EINTR retries, and a zero-byte write
    // fails instead of spinning. The closing fsync means a true result has reached the disk.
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

    // Moves the write position to the new end as well, so the next append continues right after
    // the kept bytes and leaves no hole.
    bool truncate(uint64_t size) override {
        off_t at = static_cast<off_t>(size);
        return ftruncate(fd_, at) == 0 && lseek(fd_, at, SEEK_SET) == at;
    }

private:
    int fd_;
};

}  // namespace

CreateResult create_new_file(const std::string& path, std::unique_ptr<NewFile>& file, std::string* reason) {
    // O_EXCL makes open fail if the name exists, even as a symbolic link; the 0666 mode is reduced
    // by the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && reason) *reason = std::string(std::strerror(errno)) + ".";
    // EEXIST is reported apart from other failures so the caller can pick another name.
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
    // "a" gives ".", "/a" gives "/", "d/a" gives "d".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file system that cannot
    ::close(fd);
    return ok;
}

}  // namespace

// Moves from onto to only when to does not exist, then syncs the folder so the new name survives a
// crash.
bool rename_new_file(const std::string& from, const std::string& to, std::string& reason) {
    bool renamed = false;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    renamed = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    // renameat2 counts as tried unless the kernel or file system lacks it (EINVAL, ENOSYS); an
    // EEXIST from it is final, with no fallback.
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

// Here overwriting is intended: rename replaces an existing to in one step.
bool replace_file(const std::string& from, const std::string& to, std::string& reason) {
    if (::rename(from.c_str(), to.c_str()) != 0 || !sync_folder_of(to)) {
        reason = std::string(std::strerror(errno)) + ".";
        return false;
    }
    return true;
}

namespace {

// Holds the flocked descriptor; the lock lasts as long as this object.
class PosixLock : public FileLock {
public:
    explicit PosixLock(int fd) : fd_(fd) {}
    ~PosixLock() override { ::close(fd_); }  // closing lets the lock go
    PosixLock(const PosixLock&) = delete;
    PosixLock& operator=(const PosixLock&) = delete;

private:
    int fd_;
};

}  // namespace

LockResult try_lock_file(const std::string& path, std::unique_ptr<FileLock>& lock, std::string* reason) {
    // flock, not fcntl: its lock belongs to the open file, so two threads of
    // one program exclude each other as two programs do.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (fd < 0) {
        if (reason) *reason = std::string(std::strerror(errno)) + ".";
        return LockResult::failed;
    }
    // With LOCK_NB a held lock fails at once with EWOULDBLOCK, reported as busy with no reason
    // text.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return LockResult::busy;
        if (reason) *reason = std::string(std::strerror(error)) + ".";
        return LockResult::failed;
    }
    lock = std::make_unique<PosixLock>(fd);
    return LockResult::locked;
}

// Both tests are needed: access alone says yes to root even when no write bit is set in the mode.
bool file_writable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// Copies only the read, write and execute bits for owner, group and others; setuid, setgid and
// sticky are dropped.
bool copy_permissions(const std::string& from, const std::string& to) {
    struct stat st {};
    return ::stat(from.c_str(), &st) == 0 && ::chmod(to.c_str(), st.st_mode & 0777) == 0;
}

// The inode's last change time in nanoseconds since the epoch; 0 when stat fails.
int64_t file_change_time(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
#if defined(__APPLE__)
    return static_cast<int64_t>(st.st_ctimespec.tv_sec) * 1000000000 + st.st_ctimespec.tv_nsec;
#else
    return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
}

// Only absolute values count; a relative XDG_CACHE_HOME falls back to HOME/.cache, and the result
// is empty when neither is usable.
std::string user_cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + "/.cache" : std::string();
}

// True only for a regular file read without error, even when the read stops at limit; text holds
// what was read.
bool read_regular_file(const std::string& path, size_t limit, std::string& text) {
    // Not blocking: a pipe without a writer must not hold the program.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    text.clear();
    while (ok && text.size() < limit) {
        char chunk[1024];
        // Never asks for more than what is left of limit: a limit of 1500 gives reads of 1024,
        // then 476.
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
    // readlink does not add a terminator; n is the length of the path.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    path.assign(buffer, static_cast<size_t>(n));
#endif
    auto slash = path.rfind('/');
    // Returns the folder without a trailing slash; "/prog" gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool has_folder(const std::string& path) { return path.find('/') != std::string::npos; }

}  // namespace brindle
