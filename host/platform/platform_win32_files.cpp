// Win32 backend of the platform seam: files and paths.
#include "platform.h"
#include "platform_win32.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace brindle {

// The system's text for an error code, without its line end.
std::string system_message(DWORD error) {
    // FormatMessageA returns the count of characters written, or 0 on failure. Trailing CR, LF and
    // spaces are trimmed, and if nothing remains the number is used, e.g. "System error 1234.".
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    if (n == 0) {
        std::snprintf(text, sizeof text, "System error %lu.", static_cast<unsigned long>(error));
        return text;
    }
    return std::string(text, n);
}

// Covers both a missing file and a missing folder on its path.
bool not_found(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool path_exists(const std::string& path) {
    // Any path whose attributes can be read counts, a folder included.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Owns a handle from create_new_file; every call goes through the win32 table so tests can put
// fakes in.
class Win32File : public NewFile {
public:
    explicit Win32File(HANDLE handle) : handle_(handle) {}
    ~Win32File() override { win32.CloseHandle(handle_); }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    // WriteFile may put fewer bytes than asked, so this loops; a zero count fails instead of
    // looping forever. FlushFileBuffers means a true result has reached the disk.
    bool append(const void* bytes, size_t count) override {
        const char* p = static_cast<const char*>(bytes);
        while (count > 0) {
            DWORD put = 0;
            if (!win32.WriteFile(handle_, p, static_cast<DWORD>(count), &put, nullptr) || put == 0)
                return false;
            p += put;
            count -= put;
        }
        return win32.FlushFileBuffers(handle_) != 0;
    }

    // SetEndOfFile cuts the file at the file pointer, which then stays at the new end for the next
    // append.
    bool truncate(uint64_t size) override {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(size);
        return win32.SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) && win32.SetEndOfFile(handle_);
    }

private:
    HANDLE handle_;
};

}  // namespace

// CREATE_NEW fails when the name exists; both codes the system uses for that map to exists.
CreateResult create_new_file(const std::string& path, std::unique_ptr<NewFile>& file, std::string* reason) {
    // Shared for deletion, so that an interrupt can remove it while it is open.
    HANDLE handle = win32.CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (reason) *reason = system_message(error);
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::exists
                                                                            : CreateResult::failed;
    }
    file = std::make_unique<Win32File>(handle);
    return CreateResult::created;
}

// Must run before any other Win32 call overwrites the last error.
std::string last_system_error() { return system_message(GetLastError()); }

bool remove_file(const std::string& path) { return win32.DeleteFileA(path.c_str()) != 0; }

bool rename_new_file(const std::string& from, const std::string& to, std::string& reason) {
    // Without MOVEFILE_REPLACE_EXISTING, a file under the name stays.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    reason = system_message(GetLastError());
    return false;
}

bool replace_file(const std::string& from, const std::string& to, std::string& reason) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    reason = system_message(GetLastError());
    return false;
}

namespace {

// Holds the locked handle; the lock lasts as long as this object.
class Win32Lock : public FileLock {
public:
    explicit Win32Lock(HANDLE handle) : handle_(handle) {}
    ~Win32Lock() override { win32.CloseHandle(handle_); }  // closing lets the lock go
    Win32Lock(const Win32Lock&) = delete;
    Win32Lock& operator=(const Win32Lock&) = delete;

private:
    HANDLE handle_;
};

}  // namespace

LockResult try_lock_file(const std::string& path, std::unique_ptr<FileLock>& lock, std::string* reason) {
    // OPEN_ALWAYS creates the lock file if missing; the wide sharing lets a second opener get as
    // far as LockFileEx and be told busy, instead of getting a sharing error.
    HANDLE handle = win32.CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (reason) *reason = system_message(GetLastError());
        return LockResult::failed;
    }
    OVERLAPPED whole{};
    // Offset 0 from the zeroed OVERLAPPED and a length of MAXDWORD:MAXDWORD cover the whole file;
    // FAIL_IMMEDIATELY turns a held lock into an error, mapped to busy.
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD error = GetLastError();
        win32.CloseHandle(handle);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return LockResult::busy;
        if (reason) *reason = system_message(error);
        return LockResult::failed;
    }
    lock = std::make_unique<Win32Lock>(handle);
    return LockResult::locked;
}

bool file_writable(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    // Only the read-only attribute is checked.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
}

bool copy_permissions(const std::string& from, const std::string& to) {
    DWORD wanted = GetFileAttributesA(from.c_str()), now = GetFileAttributesA(to.c_str());
    if (wanted == INVALID_FILE_ATTRIBUTES || now == INVALID_FILE_ATTRIBUTES) return false;
    // Copies only the read-only bit and keeps the target's other attributes.
    now = (now & ~DWORD{FILE_ATTRIBUTE_READONLY}) | (wanted & FILE_ATTRIBUTE_READONLY);
    return SetFileAttributesA(to.c_str(), now) != 0;
}

// NTFS keeps a change time, but only behind calls older Windows lacks; the
// collection's content check covers what it would.
int64_t file_change_time(const std::string&) { return 0; }

std::string user_cache_dir() {
    const char* local = std::getenv("LOCALAPPDATA");
    // Empty when LOCALAPPDATA is unset; the value is not checked for being absolute.
    return local ? local : "";
}

bool read_regular_file(const std::string& path, size_t limit, std::string& text) {
    // A folder does not open this way; a device or pipe is not a disk file.
    HANDLE handle = win32.CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // FILE_TYPE_DISK rules out consoles, pipes and devices.
    bool ok = win32.GetFileType(handle) == FILE_TYPE_DISK;
    text.clear();
    while (ok && text.size() < limit) {
        char chunk[1024];
        // Never asks for more than what is left of limit: a limit of 1500 gives reads of 1024,
        // then 476.
        DWORD want = static_cast<DWORD>(std::min(sizeof chunk, limit - text.size())), got = 0;
        if (!win32.ReadFile(handle, chunk, want, &got, nullptr)) ok = false;
        // A successful read of zero bytes is the end of the file.
        if (!ok || got == 0) break;
        text.append(chunk, got);
    }
    win32.CloseHandle(handle);
    return ok;
}

std::string executable_dir() {
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // n equal to the buffer size means the path was cut short, so it is rejected.
    if (n == 0 || n >= sizeof buffer) return {};
    std::string path(buffer, n);
    // Either separator ends the folder part.
    auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool has_folder(const std::string& path) {
    // A backslash, a slash or a drive colon, as in "C:name", each mark a folder part.
    return path.find_first_of("\\/:") != std::string::npos;
}

}  // namespace brindle
