// Win32 backend of the platform seam: the serial port and the boards'
// listing.
#include "platform.h"
#include "platform_win32.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace brindle {

namespace {

// Share mode 0 asks for sole access, so a port another program holds fails to open. OPEN_EXISTING
// never creates a file. With no overlapped flag, each read and write waits up to the time-outs
// that configure sets.
HANDLE open_as(const std::string& name) {
    return win32.CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
}

// Owns one open port handle. Copying is deleted so that the destructor closes it exactly once.
class Win32Port : public SerialPort {
public:
    explicit Win32Port(HANDLE handle) : handle_(handle) {}
    ~Win32Port() override { win32.CloseHandle(handle_); }
    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

    // Edits the driver's current configuration rather than a blank one, so fields not set here
    // keep their values. The result is 921600 baud, 8 data bits, no parity, one stop bit, no
    // hardware or software flow control, and DTR and RTS held on.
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
        // Left off so that a line error does not halt every later read and write until the error
        // is cleared.
        dcb.fAbortOnError = 0;
        dcb.XonLim = 0x8000;
        dcb.XoffLim = 20;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        if (!win32.SetCommConfig(handle_, &config, size)) return false;
        COMMTIMEOUTS timeouts{};
        if (!win32.GetCommTimeouts(handle_, &timeouts)) return false;
        // With the interval and both multipliers at zero, each call waits at most timeout_ms in
        // total, whatever the count. When timeout_ms is 0 every field is zero, which Windows
        // treats as no time-out at all.
        timeouts.ReadIntervalTimeout = 0;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = timeout_ms;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = timeout_ms;
        return win32.SetCommTimeouts(handle_, &timeouts) != 0;
    }

    // Returns the bytes that arrived before the time-out, which may be fewer than count or 0. It
    // returns -1 only when the call itself fails.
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

std::unique_ptr<SerialPort> open_serial_port(const std::string& name, std::string* reason) {
    HANDLE handle = open_as(name);
    // Read at once, before the retry's call overwrites the thread's last error.
    DWORD error = GetLastError();
    if (handle == INVALID_HANDLE_VALUE && name.compare(0, 7, "\\\\.\\COM") != 0) {
        handle = open_as("\\\\.\\" + name);
        // The retry's reason, unless it only found nothing where the name as
        // typed found something that would not open.
        if (handle == INVALID_HANDLE_VALUE && !(not_found(GetLastError()) && !not_found(error)))
            error = GetLastError();
    }
    if (handle != INVALID_HANDLE_VALUE) return std::make_unique<Win32Port>(handle);
    // The reason comes from whichever error was kept, so a refusal on the typed name is not hidden
    // behind the retry's not-found.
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
    // Four upper-case hex digits each, matching how hardware IDs spell them.
    std::snprintf(wanted, sizeof wanted, "VID_%04X&PID_%04X", BOARD_VENDOR_ID, BOARD_PRODUCT_ID);
    for (size_t at = 0; at < ids.size() && ids[at] != '\0';) {
        // Reads up to the next NUL, which the caller keeps inside the buffer. An empty string
        // marks the list's end.
        std::string id(&ids[at]);
        at += id.size() + 1;
        // Upper-cased so that IDs spelled in lower case still match. The find, not equality, lets
        // longer IDs that carry extra parts after the product match too.
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
        if (id.find(wanted) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> find_boards() {
    std::vector<std::string> boards;
    // DIGCF_PRESENT limits the list to ports that are plugged in now.
    HDEVINFO devices = win32.SetupDiGetClassDevsA(&PORTS_CLASS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return boards;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; win32.SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        // Zeroed afresh for each device so that a shorter list never ends in bytes left from the
        // previous one. With 1022 bytes offered, a longer property fails and the device is
        // skipped.
        std::vector<char> ids(1024, '\0');
        DWORD size = 0;
        // Room for the list and two more NULs, whatever the driver stored.
        if (!win32.SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_HARDWAREID, nullptr,
                                                     reinterpret_cast<BYTE*>(ids.data()), ids.size() - 2, &size) ||
            !names_board(ids))
            continue;
        // The device's own registry key holds the name Windows gave the port.
        HKEY key = win32.SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        char port[64] = {};
        // One byte short of the buffer, so the name stays NUL-terminated even if the stored string
        // lacks one.
        DWORD type = 0, length = sizeof port - 1;
        // Only a non-empty string value is kept. A name such as "COM3" goes straight to
        // open_serial_port, which adds the device prefix when needed.
        if (win32.RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &length) ==
                ERROR_SUCCESS &&
            type == REG_SZ && port[0] != '\0')
            boards.push_back(port);
        win32.RegCloseKey(key);
    }
    // Freed after the loop; each key was already closed inside it.
    win32.SetupDiDestroyDeviceInfoList(devices);
    return boards;
}

}  // namespace brindle
