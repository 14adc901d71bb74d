// Win32 backend of the platform seam.
#include "platform.h"
#include "platform_win32.h"
#include "interrupt.h"

#include <bcrypt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace brindle {

// Every call made through win32 reaches the real API function listed here, and any entry can be
// replaced to redirect it. This is aggregate initialisation, so the order must follow the
// declaration order of Win32Api's fields.
Win32Api win32 = {::CreateFileA,          ::GetCommConfig,         ::SetCommConfig,
                  ::GetCommTimeouts,      ::SetCommTimeouts,       ::ReadFile,
                  ::WriteFile,            ::CloseHandle,           ::FlushFileBuffers,
                  ::SetFilePointerEx,     ::SetEndOfFile,          ::DeleteFileA,
                  ::GetFileType,          ::SetConsoleCtrlHandler, ::SetupDiGetClassDevsA,
                  ::SetupDiEnumDeviceInfo, ::SetupDiGetDeviceRegistryPropertyA, ::SetupDiOpenDevRegKey,
                  ::RegQueryValueExA,     ::RegCloseKey,           ::SetupDiDestroyDeviceInfoList};

namespace {

// Share mode 0 refuses the port to any other opener while this handle lives. OPEN_EXISTING never
// creates a file, and without the overlapped flag each read and write blocks up to the configured
// time-outs.
HANDLE open_as(const std::string& name) {
    return win32.CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
}

// Owns one port handle and closes it in the destructor. Copying is deleted so the handle is closed
// exactly once.
class Win32Port : public SerialPort {
public:
    explicit Win32Port(HANDLE handle) : handle_(handle) {}
    ~Win32Port() override { win32.CloseHandle(handle_); }
    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

    // Starts from the driver's current COMMCONFIG so untouched fields keep their values, then sets
    // 921600 baud, 8N1, no flow control of either kind, and DTR and RTS on.
    bool configure(unsigned timeout_ms) override {
        COMMCONFIG config{};
        DWORD size = sizeof config;
        if (!win32.GetCommConfig(handle_, &config, &size)) return false;
        DCB& dcb = config.dcb;
        dcb.BaudRate = 921600;
        dcb.fBinary = 1;
        dcb.fParity = 0;
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = 0;
        dcb.fTXContinueOnXoff = 1;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fErrorChar = 0;
        dcb.fNull = 0;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fAbortOnError = 0;
        dcb.XonLim = 0x8000;
        dcb.XoffLim = 20;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        if (!win32.SetCommConfig(handle_, &config, size)) return false;
        COMMTIMEOUTS timeouts{};
        if (!win32.GetCommTimeouts(handle_, &timeouts)) return false;
        // Zero interval and multipliers make timeout_ms the whole limit for a call of any size. A
        // timeout_ms of 0 leaves every field zero, which Windows reads as no time-out.
        timeouts.ReadIntervalTimeout = 0;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = timeout_ms;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = timeout_ms;
        return win32.SetCommTimeouts(handle_, &timeouts) != 0;
    }

    // The count of bytes read may be 0 when the time-out passes in silence. Only a failed call
    // gives -1.
    long read(void* buffer, size_t count) override {
        DWORD got = 0;
        if (!win32.ReadFile(handle_, buffer, static_cast<DWORD>(count), &got, nullptr)) return -1;
        return static_cast<long>(got);
    }

    long write(const void* bytes, size_t count) override {
        DWORD put = 0;
        if (!win32.WriteFile(handle_, bytes, static_cast<DWORD>(count), &put, nullptr)) return -1;
        return static_cast<long>(put);
    }

private:
    HANDLE handle_;
};

}  // namespace

namespace {

// The system's text for an error code, without its line end.
std::string system_message(DWORD error) {
    char text[512];
    // Language 0 lets the system pick its default language for the text.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    // No text for the code: for error 1234 the result is "System error 1234.".
    if (n == 0) {
        std::snprintf(text, sizeof text, "System error %lu.", static_cast<unsigned long>(error));
        return text;
    }
    return std::string(text, n);
}

// CreateFile reports either code, depending on whether the file or a folder on its path is
// missing, so both count as not found.
bool not_found(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

std::unique_ptr<SerialPort> open_serial_port(const std::string& name, std::string* reason) {
    HANDLE handle = open_as(name);
    DWORD error = GetLastError();
    if (handle == INVALID_HANDLE_VALUE && name.compare(0, 7, "\\\\.\\COM") != 0) {
        handle = open_as("\\\\.\\" + name);
        // The retry's reason, unless it only found nothing where the name as
        // typed found something that would not open.
        if (handle == INVALID_HANDLE_VALUE && !(not_found(GetLastError()) && !not_found(error)))
            error = GetLastError();
    }
    if (handle != INVALID_HANDLE_VALUE) return std::make_unique<Win32Port>(handle);
    // Set only when the caller asked for a reason.
    if (reason) *reason = system_message(error);
    return nullptr;
}

namespace {

// GUID_DEVCLASS_PORTS: serial and parallel ports.
const GUID PORTS_CLASS = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// True when one of the hardware IDs (a list of strings, each ended by a NUL,
// the list by another) names the board's vendor and product.
bool names_board(const std::vector<char>& ids) {
    char wanted[32];
    // Builds the pattern with four upper-case hex digits per number, the way hardware IDs write
    // them.
    std::snprintf(wanted, sizeof wanted, "VID_%04X&PID_%04X", BOARD_VENDOR_ID, BOARD_PRODUCT_ID);
    // Stops at the empty string that ends the list, or at the buffer's end.
    for (size_t at = 0; at < ids.size() && ids[at] != '\0';) {
        std::string id(&ids[at]);
        at += id.size() + 1;
        // Upper-casing lets lower-case IDs match. Searching rather than comparing lets longer IDs
        // with trailing parts match.
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
        if (id.find(wanted) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> find_boards() {
    std::vector<std::string> boards;
    // Only ports present now are listed.
    HDEVINFO devices = win32.SetupDiGetClassDevsA(&PORTS_CLASS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return boards;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; win32.SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        // A fresh zeroed buffer per device. Offering ids.size() - 2 bytes keeps the last two bytes
        // zero, so names_board always finds the list's end.
        std::vector<char> ids(1024, '\0');
        DWORD size = 0;
        // Room for the list and two more NULs, whatever the driver stored.
        if (!win32.SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_HARDWAREID, nullptr,
                                                     reinterpret_cast<BYTE*>(ids.data()), ids.size() - 2, &size) ||
            !names_board(ids))
            continue;
        HKEY key = win32.SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        char port[64] = {};
        // 63 of the 64 bytes are offered, so the name ends in a NUL even if the registry value
        // lacks one.
        DWORD type = 0, length = sizeof port - 1;
        if (win32.RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &length) ==
                ERROR_SUCCESS &&
            type == REG_SZ && port[0] != '\0')
            boards.push_back(port);
        win32.RegCloseKey(key);
    }
    win32.SetupDiDestroyDeviceInfoList(devices);
    return boards;
}

namespace {

// Ctrl-C runs the handler on a thread of its own.
volatile LONG g_child_running;
// Set by the handler while a child runs. end_if_interrupted reads it once the child has ended.
volatile LONG g_interrupted;

// Runs for every console event, since the event code is ignored.
BOOL WINAPI on_console_event(DWORD) {
    // Removes each armed partial file first, whatever happens next.
    for (int i = 0; i < INTERRUPT_SLOTS; ++i)
        if (interrupt_armed[i]) win32.DeleteFileA(interrupt_paths[i]);
    // Returning FALSE passes the event on to the default handler, which ends the process.
    if (!g_child_running) return FALSE;  // the default: the program ends
    // The child shares the console and gets Ctrl-C itself. This process stays up until the wait in
    // run_program returns.
    g_interrupted = 1;
    return TRUE;
}

}  // namespace

// A Windows handle never takes the place of a standard stream; only Ctrl-C
// needs a handler.
void prepare_process() { win32.SetConsoleCtrlHandler(on_console_event, TRUE); }

void end_if_interrupted() {
    // Exits with the code the default Ctrl-C handler would give.
    if (g_interrupted) ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool stdout_is_terminal() {
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Fails when standard output goes to a file or pipe. On success the mode change stays in force
    // for the rest of the run.
    if (!GetConsoleMode(console, &mode)) return false;
    // Consoles before Windows 10 take no escape sequences: no status line.
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    // The visible window's width, not the buffer's: Left 0 and Right 119 give 120 columns. The
    // result is 0 when there is no console.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// Wraps to 0 after 2^32 ms, about 49.7 days. Compare ticks by unsigned difference.
uint32_t tick_ms() { return GetTickCount(); }

// Not cut short by Ctrl-C; the handler runs on another thread.
void sleep_seconds(unsigned seconds) { Sleep(seconds * 1000u); }

bool sha1(const uint8_t* data, size_t size, uint8_t digest[SHA1_SIZE]) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // BCrypt calls return an NTSTATUS, and 0 means success.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    // BCryptHashData takes a ULONG count; larger inputs go in pieces.
    for (size_t done = 0; ok && done < size;) {
        ULONG piece = static_cast<ULONG>(std::min<size_t>(size - done, 1u << 30));
        // Pieces of at most 1 GiB: a 2.5 GiB input goes in as 1, 1 and 0.5 GiB.
        ok = BCryptHashData(hash, const_cast<PUCHAR>(data + done), piece, 0) == 0;
        done += piece;
    }
    ok = ok && BCryptFinishHash(hash, digest, SHA1_SIZE, 0) == 0;
    // The hash is destroyed only if it was created; the provider is always closed.
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

bool path_exists(const std::string& path) {
    // True for folders as well as files. Any failure to read attributes counts as absent.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Owns a handle opened by create_new_file and closes it on destruction.
class Win32File : public NewFile {
public:
    explicit Win32File(HANDLE handle) : handle_(handle) {}
    ~Win32File() override { win32.CloseHandle(handle_); }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    bool append(const void* bytes, size_t count) override {
        const char* p = static_cast<const char*>(bytes);
        while (count > 0) {
            DWORD put = 0;
            // A write that reports 0 bytes counts as failure, so the loop cannot spin forever.
            if (!win32.WriteFile(handle_, p, static_cast<DWORD>(count), &put, nullptr) || put == 0)
                return false;
            p += put;
            count -= put;
        }
        // Flushed on every append, so the bytes are on disk before it returns true.
        return win32.FlushFileBuffers(handle_) != 0;
    }

    bool truncate(uint64_t size) override {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(size);
        // Moves the file pointer to size, then cuts the file there. Later appends continue from
        // the new end.
        return win32.SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) && win32.SetEndOfFile(handle_);
    }

private:
    HANDLE handle_;
};

}  // namespace

CreateResult create_new_file(const std::string& path, std::unique_ptr<NewFile>& file, std::string* reason) {
    // Shared for deletion, so that an interrupt can remove it while it is open.
    HANDLE handle = win32.CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (reason) *reason = system_message(error);
        // CREATE_NEW reports an existing file with either code, so both map to exists. file is set
        // only on success.
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::exists
                                                                            : CreateResult::failed;
    }
    file = std::make_unique<Win32File>(handle);
    return CreateResult::created;
}

// Must follow the failing call directly, before another call changes the last error.
std::string last_system_error() { return system_message(GetLastError()); }

bool remove_file(const std::string& path) { return win32.DeleteFileA(path.c_str()) != 0; }

bool rename_new_file(const std::string& from, const std::string& to, std::string& reason) {
    // Without MOVEFILE_REPLACE_EXISTING, a file under the name stays.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    // The move failed, including when the target name is taken; the reason gives the system's
    // text.
    reason = system_message(GetLastError());
    return false;
}

bool replace_file(const std::string& from, const std::string& to, std::string& reason) {
    // Like rename_new_file, but an existing target is replaced. Write-through makes it return only
    // once the move has reached the disk.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    reason = system_message(GetLastError());
    return false;
}

std::string user_cache_dir() {
    const char* local = std::getenv("LOCALAPPDATA");
    // Empty when LOCALAPPDATA is not set.
    return local ? local : "";
}

bool read_regular_file(const std::string& path, size_t limit, std::string& text) {
    // A folder does not open this way; a device or pipe is not a disk file.
    HANDLE handle = win32.CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Only disk files are read; pipes, consoles and devices give false.
    bool ok = win32.GetFileType(handle) == FILE_TYPE_DISK;
    text.clear();
    // Reads in 1024-byte chunks and never goes past limit: a limit of 2500 reads 1024, 1024, then
    // 452. Reaching the limit returns true with the text cut there.
    while (ok && text.size() < limit) {
        char chunk[1024];
        DWORD want = static_cast<DWORD>(std::min(sizeof chunk, limit - text.size())), got = 0;
        if (!win32.ReadFile(handle, chunk, want, &got, nullptr)) ok = false;
        if (!ok || got == 0) break;
        text.append(chunk, got);
    }
    win32.CloseHandle(handle);
    return ok;
}

std::string executable_dir() {
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // n equal to the buffer size means the path was truncated, so the result is empty rather than
    // a wrong folder.
    if (n == 0 || n >= sizeof buffer) return {};
    std::string path(buffer, n);
    // Cuts at the last separator of either kind.
    auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool has_folder(const std::string& path) {
    // The colon also counts drive-relative names such as "C:tool.exe" as having a folder.
    return path.find_first_of("\\/:") != std::string::npos;
}

bool find_avrdude(Avrdude& avrdude) {
    // All three must sit in the current directory. On failure avrdude is left as it was.
    for (const char* component : {"avrdude.conf", "avrdude.exe", "libusb0.dll"})
        if (!path_exists(component)) return false;
    avrdude.program = "avrdude.exe";
    avrdude.config = "avrdude.conf";
    return true;
}

namespace {

// One argument as the C runtime's command-line parser splits it back out.
std::string quote_argument(const std::string& arg) {
    // Plain arguments go through unchanged, even with backslashes, since those are literal unless
    // a quote follows them. The empty string still gets quoted as "".
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
        // "a\\\"b".
        if (c == '"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

}  // namespace

int run_program(const std::string& program, const std::vector<std::string>& args) {
    std::string command_line = quote_argument(program);
    for (const std::string& a : args) command_line += " " + quote_argument(a);
    // CreateProcessA may write into the command line, so it gets a writable copy.
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The program name is passed as given, so it is not searched for along PATH.
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    // From here the Ctrl-C handler lets the child answer Ctrl-C while this process waits.
    g_child_running = 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    g_child_running = 0;
    DWORD code = 0;
    // The child's exit code, or -1 when it cannot be read or the child never started.
    bool got = GetExitCodeProcess(process.hProcess, &code) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return got ? static_cast<int>(code) : -1;
}

}  // namespace brindle
