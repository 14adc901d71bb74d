// Asks the real Win32 serial calls (under Wine) what the backend sees:
//   win_probe open NAME      CreateFileA as typed: "opened" or "refused"
//   win_probe config NAME    opens through the backend, configures it, and
//                            prints GetCommConfig's DCB before and after
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "platform_win32.h"

namespace {

// Starts with size set to a whole COMMCONFIG; on failure dcb is left as it was, and the caller
// then exits with status 1.
bool read_dcb(HANDLE h, DCB& dcb) {
    COMMCONFIG config{};
    DWORD size = sizeof config;
    if (!GetCommConfig(h, &config, &size)) return false;
    dcb = config.dcb;
    return true;
}

// The Wine test's regexes match this prefix and this key=value order, so a change here needs the
// same change there; the characters print as numbers from 0 to 255.
void print(const char* when, const DCB& d) {
    std::printf("%s baud=%lu bits=%u parity=%u stop=%u dtr=%u rts=%u binary=%u outx=%u inx=%u xon=%u xoff=%u "
                "eof=%u evt=%u err=%u\n",
                when, static_cast<unsigned long>(d.BaudRate), d.ByteSize, d.Parity, d.StopBits, d.fDtrControl,
                d.fRtsControl, d.fBinary, d.fOutX, d.fInX, static_cast<unsigned char>(d.XonChar),
                static_cast<unsigned char>(d.XoffChar), static_cast<unsigned char>(d.EofChar),
                static_cast<unsigned char>(d.EvtChar), static_cast<unsigned char>(d.ErrorChar));
}

}  // namespace

// Exit status is 2 for a wrong argument count or an unknown command, 1 for any failed open, read
// or configure, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string command = argv[1], name = argv[2];
    if (command == "open") {
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        std::printf("%s\n", h == INVALID_HANDLE_VALUE ? "refused" : "opened");
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return 0;
    }
    if (command == "config") {
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DCB before{}, after{};
        if (h == INVALID_HANDLE_VALUE || !read_dcb(h, before)) return 1;
        // Each open asks for no sharing, so this handle must be closed before the backend opens
        // the same name.
        CloseHandle(h);
        auto port = brindle::open_serial_port(name);
        if (!port || !port->configure(1)) return 1;
        // Releases the backend's handle so the port can be opened once more to read back what was
        // written.
        port.reset();
        h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE || !read_dcb(h, after)) return 1;
        CloseHandle(h);
        print("before", before);
        print("after", after);
        return 0;
    }
    return 2;
}
