// The Win32 backend against a fake of the calls below it: the open retry,
// a port held elsewhere, the configuration written back, an unplugged port;
// and the DAT's lock and permissions on real files.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "link.h"
#include "output.h"
#include "platform.h"
#include "platform_win32.h"

using namespace brindle;

namespace {

// The fake driver: which names open, what the port reports, what was done.
struct FakeDriver {
    std::vector<std::string> openable;   // names CreateFileA accepts
    std::vector<std::string> attempts;   // names CreateFileA was given
    // share starts at 1 so a test can tell that the backend passed 0; these three hold the
    // arguments of the last CreateFileA call.
    DWORD share = 1, access = 0, disposition = 0;
    bool held_elsewhere = false;
    // Compared with calls, which every configure fake bumps first, so fail_at 3 fails the third
    // call made, whichever function that is.
    int fail_at = 0;                     // configure call that fails: 1 Get, 2 Set, 3 GetTimeouts, 4 SetTimeouts
    int calls = 0;
    // What GetCommConfig hands back; reset fills it with 0xA5 bytes, so any field carried through
    // unchanged stays recognisable.
    COMMCONFIG reported{};
    // The COMMCONFIG and size last given to SetCommConfig.
    COMMCONFIG written{};
    DWORD written_size = 0;
    COMMTIMEOUTS timeouts{};
    DWORD read_error = 0;                // nonzero: ReadFile fails with it
    int closed = 0;
};

// Shared by all the fakes; reset and use_fake_disk replace it wholesale before each case.
FakeDriver fake;
// Any value other than INVALID_HANDLE_VALUE works, because the fakes ignore the handle they are
// given.
const HANDLE PORT = reinterpret_cast<HANDLE>(0x1234);

// Records every name tried. Only an exact match in openable succeeds, unless held_elsewhere turns
// that match into ERROR_ACCESS_DENIED; any other name fails with ERROR_FILE_NOT_FOUND.
HANDLE WINAPI fake_create(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                          HANDLE) {
    fake.attempts.push_back(name);
    fake.access = access, fake.share = share, fake.disposition = disposition;
    for (const std::string& n : fake.openable) {
        if (n != name) continue;
        if (fake.held_elsewhere) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return PORT;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// Refuses a buffer smaller than COMMCONFIG, then reports a size 4 bytes short, which configuring
// expects SetCommConfig to receive unchanged.
BOOL WINAPI fake_get_config(HANDLE, LPCOMMCONFIG config, LPDWORD size) {
    // calls grows on every configure call, so the call numbered fail_at fails and the test can
    // check that none followed it.
    if (++fake.calls == fake.fail_at) return FALSE;
    if (*size < sizeof(COMMCONFIG)) return FALSE;
    *config = fake.reported;
    *size = sizeof(COMMCONFIG) - 4;  // the driver's own idea of the size
    return TRUE;
}

BOOL WINAPI fake_set_config(HANDLE, LPCOMMCONFIG config, DWORD size) {
    if (++fake.calls == fake.fail_at) return FALSE;
    fake.written = *config;
    fake.written_size = size;
    return TRUE;
}

// Returns five nonzero timeouts, so fake.timeouts shows which fields the backend set and which it
// carried over.
BOOL WINAPI fake_get_timeouts(HANDLE, LPCOMMTIMEOUTS t) {
    if (++fake.calls == fake.fail_at) return FALSE;
    *t = COMMTIMEOUTS{50, 60, 70, 80, 90};
    return TRUE;
}

BOOL WINAPI fake_set_timeouts(HANDLE, LPCOMMTIMEOUTS t) {
    if (++fake.calls == fake.fail_at) return FALSE;
    fake.timeouts = *t;
    return TRUE;
}

// Always reports 0 bytes: without read_error this is a port that stays silent, and with it a read
// that fails with that code.
BOOL WINAPI fake_read(HANDLE, LPVOID, DWORD, LPDWORD got, LPOVERLAPPED) {
    *got = 0;
    if (fake.read_error) {
        SetLastError(fake.read_error);
        return FALSE;
    }
    return TRUE;
}

// Accepts every byte.
BOOL WINAPI fake_write(HANDLE, LPCVOID, DWORD n, LPDWORD put, LPOVERLAPPED) {
    *put = n;
    return TRUE;
}

// Counts closes so opening can check that a dropped port is closed exactly once.
BOOL WINAPI fake_close(HANDLE) {
    ++fake.closed;
    return TRUE;
}

// A file on a disk that fills up: WriteFile takes bytes until room runs out,
// then fails.
struct FakeDisk {
    // Set once a create succeeds, so a second create without a delete in between fails, as
    // CREATE_NEW would.
    bool exists = false;      // something is under the name already
    std::string contents;
    size_t position = 0;
    // The offset past which writes fail; 1 MiB by default.
    size_t room = 1u << 20;
    int flushes = 0;
    std::vector<std::string> deleted;
};

FakeDisk disk;
const HANDLE FILE_HANDLE = reinterpret_cast<HANDLE>(0x5678);

// Ignores the name and records its arguments in fake, so output_file can check for CREATE_NEW and
// GENERIC_WRITE.
HANDLE WINAPI fake_create_file(LPCSTR, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                               HANDLE) {
    fake.access = access, fake.share = share, fake.disposition = disposition;
    if (disk.exists) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    disk.exists = true;
    return FILE_HANDLE;
}

BOOL WINAPI fake_write_file(HANDLE, LPCVOID bytes, DWORD n, LPDWORD put, LPOVERLAPPED) {
    // With room 13192 and position 8192, an 8192-byte write fits 5000 bytes and succeeds; the next
    // call fits 0 and fails with ERROR_DISK_FULL.
    size_t fits = std::min<size_t>(n, disk.room > disk.position ? disk.room - disk.position : 0);
    *put = static_cast<DWORD>(fits);
    if (fits == 0) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    // Only ever grows: a write after a seek back overwrites without shortening, and fake_set_end
    // is what cuts.
    disk.contents.resize(std::max(disk.contents.size(), disk.position + fits));
    disk.contents.replace(disk.position, fits, static_cast<const char*>(bytes), fits);
    disk.position += fits;
    return TRUE;
}

BOOL WINAPI fake_flush(HANDLE) {
    ++disk.flushes;
    return TRUE;
}

BOOL WINAPI fake_seek(HANDLE, LARGE_INTEGER to, PLARGE_INTEGER, DWORD method) {
    // Only seeks from the beginning are accepted.
    if (method != FILE_BEGIN) return FALSE;
    disk.position = static_cast<size_t>(to.QuadPart);
    return TRUE;
}

// Cuts contents at the current position, which is how the test sees a partly written chip removed.
BOOL WINAPI fake_set_end(HANDLE) {
    disk.contents.resize(disk.position);
    return TRUE;
}

// Clears exists so the name can be created again; deleted lets the tests check what was removed.
BOOL WINAPI fake_delete(LPCSTR name) {
    disk.deleted.push_back(name);
    disk.exists = false;
    return TRUE;
}

// Holds the last handler added; removals are not recorded.
PHANDLER_ROUTINE ctrl_handler = nullptr;

BOOL WINAPI fake_set_ctrl_handler(PHANDLER_ROUTINE handler, BOOL add) {
    if (add) ctrl_handler = handler;
    return TRUE;
}

// The device manager's ports class as the fakes below present it.
struct FakePort {
    // fake_registry_property adds two NULs, so the buffer ends in an empty string, as a
    // multi-string list does.
    std::string hardware_ids;  // NUL-separated, as the registry holds them
    std::string port_name;     // empty: no PortName value
};
std::vector<FakePort> ports;
const HDEVINFO DEVICES = reinterpret_cast<HDEVINFO>(0x9abc);
// Incremented on open and decremented on release, so finding_boards can check that each one is
// given back.
int device_lists_open = 0, keys_open = 0;

// Returns a list only for the ports class GUID, compared byte for byte, and only with
// DIGCF_PRESENT set.
HDEVINFO WINAPI fake_class_devs(const GUID* guid, PCSTR, HWND, DWORD flags) {
    const GUID ports_class = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    if (!guid || std::memcmp(guid, &ports_class, sizeof ports_class) != 0 || !(flags & DIGCF_PRESENT))
        return INVALID_HANDLE_VALUE;
    ++device_lists_open;
    return DEVICES;
}

BOOL WINAPI fake_enum_device(HDEVINFO, DWORD index, PSP_DEVINFO_DATA data) {
    if (index >= ports.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // DevInst carries the index, which the property and key fakes use to find the entry.
    data->DevInst = index;
    return TRUE;
}

BOOL WINAPI fake_registry_property(HDEVINFO, PSP_DEVINFO_DATA data, DWORD property, PDWORD, PBYTE buffer,
                                   DWORD size, PDWORD needed) {
    // needed is set before any check, so a call with too small a buffer still learns the size to
    // retry with; any property other than the hardware IDs fails.
    const std::string ids = ports[data->DevInst].hardware_ids + std::string(2, '\0');
    *needed = static_cast<DWORD>(ids.size());
    if (property != SPDRP_HARDWAREID || ids.size() > size) return FALSE;
    std::memcpy(buffer, ids.data(), ids.size());
    return TRUE;
}

HKEY WINAPI fake_open_key(HDEVINFO, PSP_DEVINFO_DATA data, DWORD, DWORD, DWORD, REGSAM) {
    ++keys_open;
    // index + 1 keeps the key nonzero; fake_query_value subtracts the 1 again.
    return reinterpret_cast<HKEY>(static_cast<uintptr_t>(data->DevInst + 1));
}

LONG WINAPI fake_query_value(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    const std::string& port = ports[reinterpret_cast<uintptr_t>(key) - 1].port_name;
    // A missing PortName gives ERROR_FILE_NOT_FOUND and a short buffer gives ERROR_MORE_DATA; the
    // size counts the terminating NUL.
    if (port.empty() || std::string(name) != "PortName") return ERROR_FILE_NOT_FOUND;
    if (port.size() + 1 > *size) return ERROR_MORE_DATA;
    *type = REG_SZ;
    std::memcpy(data, port.c_str(), port.size() + 1);
    *size = static_cast<DWORD>(port.size() + 1);
    return ERROR_SUCCESS;
}

LONG WINAPI fake_close_key(HKEY) {
    --keys_open;
    return ERROR_SUCCESS;
}

BOOL WINAPI fake_destroy_list(HDEVINFO) {
    --device_lists_open;
    return TRUE;
}

// Starts each case afresh. No port opens unless it is named in openable, and reported is filled so
// copied driver values show. Each Win32 call goes to a fake except GetFileType, placed by position
// in Win32Api's member order.
void reset(std::vector<std::string> openable) {
    fake = FakeDriver{};
    fake.openable = std::move(openable);
    std::memset(&fake.reported, 0xA5, sizeof fake.reported);  // the driver's own values everywhere
    fake.reported.dwSize = sizeof(COMMCONFIG);
    disk = FakeDisk{};
    win32 = Win32Api{fake_create,       fake_get_config,  fake_set_config,       fake_get_timeouts,
                     fake_set_timeouts, fake_read,        fake_write,            fake_close,
                     fake_flush,        fake_seek,        fake_set_end,          fake_delete,
                     GetFileType,       fake_set_ctrl_handler, fake_class_devs,  fake_enum_device,
                     fake_registry_property, fake_open_key, fake_query_value,    fake_close_key,
                     fake_destroy_list};
}

// Files instead of ports: CreateFileA and WriteFile become the disk fakes, and the rest stay as
// reset set them.
void use_fake_disk() {
    reset({});
    win32.CreateFileA = fake_create_file;
    win32.WriteFile = fake_write_file;
}

void opening() {
    // A plain name that opens as typed is tried once, read-write, with no sharing, and only if it
    // already exists.
    reset({"COM6"});
    CHECK(open_serial_port("COM6") != nullptr);
    CHECK(fake.attempts == std::vector<std::string>{"COM6"});
    CHECK(fake.share == 0);
    CHECK(fake.access == (GENERIC_READ | GENERIC_WRITE));
    CHECK(fake.disposition == OPEN_EXISTING);

    // COM12 opens only with the device prefix, which is tried after the plain name fails.
    reset({"\\\\.\\COM12"});
    CHECK(open_serial_port("COM12") != nullptr);
    CHECK((fake.attempts == std::vector<std::string>{"COM12", "\\\\.\\COM12"}));

    reset({});
    CHECK(open_serial_port("\\\\.\\COM12") == nullptr);
    CHECK(fake.attempts == std::vector<std::string>{"\\\\.\\COM12"});  // the prefix is never added twice

    reset({});
    CHECK(open_serial_port("abc") == nullptr);
    CHECK((fake.attempts == std::vector<std::string>{"abc", "\\\\.\\abc"}));

    reset({"COM6", "\\\\.\\COM6"});
    fake.held_elsewhere = true;
    CHECK(open_serial_port("COM6") == nullptr);

    reset({"COM6"});
    // Dropping the returned port closes its handle once.
    open_serial_port("COM6").reset();
    CHECK(fake.closed == 1);
}

void configuring() {
    reset({"COM6"});
    auto port = open_serial_port("COM6");
    CHECK(port->configure(1));
    // d is what was written and r what the driver reported, so the checks below split into fields
    // the backend sets and fields it carries over.
    const DCB& d = fake.written.dcb;
    const DCB& r = fake.reported.dcb;
    CHECK(d.BaudRate == 921600);
    CHECK(d.fBinary == 1 && d.fParity == 0 && d.fOutxCtsFlow == 0 && d.fOutxDsrFlow == 0);
    CHECK(d.fDtrControl == DTR_CONTROL_ENABLE && d.fRtsControl == RTS_CONTROL_ENABLE);
    CHECK(d.fDsrSensitivity == 0 && d.fTXContinueOnXoff == 1 && d.fOutX == 0 && d.fInX == 0);
    CHECK(d.fErrorChar == 0 && d.fNull == 0 && d.fAbortOnError == 0);
    CHECK(d.XonLim == 0x8000 && d.XoffLim == 20);
    CHECK(d.ByteSize == 8 && d.Parity == NOPARITY && d.StopBits == ONESTOPBIT);
    // The characters, the reserved fields and the provider subtype pass through from the driver
    // unchanged.
    CHECK(d.XonChar == r.XonChar && d.XoffChar == r.XoffChar && d.ErrorChar == r.ErrorChar);
    CHECK(d.EofChar == r.EofChar && d.EvtChar == r.EvtChar);
    CHECK(d.fDummy2 == r.fDummy2 && d.wReserved == r.wReserved && d.wReserved1 == r.wReserved1);
    CHECK(fake.written.dwProviderSubType == fake.reported.dwProviderSubType);
    CHECK(fake.written_size == sizeof(COMMCONFIG) - 4);  // the size GetCommConfig gave back
    // Reads and writes each get a total timeout of 1 ms, with no per-byte part.
    CHECK(fake.timeouts.ReadIntervalTimeout == 0 && fake.timeouts.ReadTotalTimeoutMultiplier == 0);
    CHECK(fake.timeouts.ReadTotalTimeoutConstant == 1 && fake.timeouts.WriteTotalTimeoutMultiplier == 0);
    CHECK(fake.timeouts.WriteTotalTimeoutConstant == 1);

    // Failing each of the four configure calls in turn must make configure report failure.
    for (int step = 1; step <= 4; ++step) {
        reset({"COM6"});
        fake.fail_at = step;
        auto p = open_serial_port("COM6");
        CHECK(!p->configure(1));
        CHECK(fake.calls == step);  // nothing after the failing call
    }
}

void unplugged() {
    // Each of these read errors makes read_exact return port_error, not timed_out.
    for (DWORD error : {ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED}) {
        reset({"COM6"});
        auto port = open_serial_port("COM6");
        fake.read_error = error;
        PollBudget budget = 1000;
        uint8_t buffer[16];
        CHECK(read_exact(*port, buffer, sizeof buffer, 4, budget) == port_error);
    }
    reset({"COM6"});
    auto port = open_serial_port("COM6");
    PollBudget budget = 1000;
    uint8_t buffer[16];
    CHECK(read_exact(*port, buffer, sizeof buffer, 4, budget) == timed_out);  // a silent port
    // A silent port uses up the whole poll budget before timing out.
    CHECK(budget == 0);
}

void output_file() {
    use_fake_disk();
    {
        OutputFile output;
        CHECK(output.create_exclusive("out.bin"));
        CHECK(fake.disposition == CREATE_NEW);  // never an existing file
        CHECK(fake.access == GENERIC_WRITE);
        std::string first(8192, '1'), second(8192, '2');
        CHECK(output.append_chip(first.data(), first.size()));
        CHECK(disk.flushes == 1);  // on the disk before the chip counts
        disk.room = 8192 + 5000;   // the disk fills up in the second chip
        CHECK(!output.append_chip(second.data(), second.size()));
        CHECK(disk.contents == first);  // cut back to the whole chip
        // The cut chip is not counted, and once there is room again the next append lands right
        // after the first chip.
        CHECK(output.chips() == 1);
        disk.room = 1u << 20;
        CHECK(output.append_chip(second.data(), second.size()));
        CHECK(disk.contents == first + second);
    }
    CHECK(disk.deleted.empty());  // it holds chips: it stays

    use_fake_disk();
    {
        OutputFile output;
        CHECK(output.create_exclusive("empty.bin"));
    }
    CHECK(disk.deleted == std::vector<std::string>{"empty.bin"});  // no chip: no file

    use_fake_disk();
    // Something already holds the name, so create_exclusive fails and discard_if_empty must leave
    // that file alone.
    disk.exists = true;
    OutputFile taken;
    CHECK(!taken.create_exclusive("taken.bin"));
    CHECK(!taken.is_open());
    taken.discard_if_empty();
    CHECK(disk.deleted.empty());  // someone else's file is not removed
}

// Ctrl-C removes what the program made and not yet filled, then lets the
// default handler end the program (no child program runs here).
void interrupt() {
    use_fake_disk();
    // Installs the console control handler, which fake_set_ctrl_handler captures.
    prepare_process();
    CHECK(ctrl_handler != nullptr);
    OutputFile output;
    CHECK(output.create_exclusive("out.bin"));
    // Returning FALSE passes the event on, after the empty file this program made has been
    // deleted.
    CHECK(ctrl_handler(CTRL_C_EVENT) == FALSE);
    CHECK(disk.deleted == std::vector<std::string>{"out.bin"});

    disk.deleted.clear();
    std::string chip(8192, 'c');
    CHECK(output.append_chip(chip.data(), chip.size()));
    CHECK(ctrl_handler(CTRL_BREAK_EVENT) == FALSE);
    CHECK(disk.deleted.empty());  // a file with a chip in it stays
}

// The system's text for error, with trailing CR, LF and spaces removed, for comparison with the
// reason the backend reports.
std::string system_text(DWORD error) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
    return std::string(text, n);
}

void failure_reasons() {
    std::string reason;
    reset({});
    CHECK(open_serial_port("COM6", &reason) == nullptr);
    // A name that opens nowhere reports the text for ERROR_FILE_NOT_FOUND.
    CHECK(!reason.empty() && reason == system_text(ERROR_FILE_NOT_FOUND));

    // Held elsewhere as COM6, unknown as \\.\COM6: the refusal is the news.
    reset({"COM6"});
    fake.held_elsewhere = true;
    CHECK(open_serial_port("COM6", &reason) == nullptr);
    // Both names were tried, and the reason kept is the first one's ERROR_ACCESS_DENIED, not the
    // second one's ERROR_FILE_NOT_FOUND.
    CHECK(fake.attempts.size() == 2);
    CHECK(reason == system_text(ERROR_ACCESS_DENIED));

    // COM12 is found only through the prefix, and refused there.
    reset({"\\\\.\\COM12"});
    fake.held_elsewhere = true;
    // Here the plain name fails with ERROR_FILE_NOT_FOUND and the prefixed one with
    // ERROR_ACCESS_DENIED, and the access error is the one reported.
    CHECK(open_serial_port("COM12", &reason) == nullptr);
    CHECK(reason == system_text(ERROR_ACCESS_DENIED));
}

void finding_boards() {
    reset({});
    const std::string board = std::string("USB\\VID_03EB&PID_2FF5&REV_0100") + '\0' + "USB\\VID_03EB&PID_2FF5";
    ports = {
        {"ACPI\\PNP0501", "COM1"},
        {board, "COM6"},
        {std::string("USB\\VID_2341&PID_8036&REV_0100") + '\0' + "USB\\VID_2341&PID_8036", "COM7"},
        {"usb\\vid_03eb&pid_2ff5", "COM12"},  // as some drivers write it
        {"USB\\VID_03EB&PID_2FF4", "COM8"},
        {board, ""},  // no port name (yet)
        {std::string("FTDIBUS\\X") + '\0' + "USB\\VID_03EB&PID_2FF5&MI_00", "COM3"},
    };
    // COM6, COM12 and COM3 match the board's ID: in either letter case, anywhere in the list, with
    // or without a suffix. COM1, COM7, COM8 and the entry with no port name do not. The results
    // come in enumeration order.
    CHECK((find_boards() == std::vector<std::string>{"COM6", "COM12", "COM3"}));
    // Every device list and registry key that was opened has been released.
    CHECK(device_lists_open == 0 && keys_open == 0);

    ports.clear();
    CHECK(find_boards().empty());
    // The counts stay balanced even when no device is found.
    CHECK(device_lists_open == 0);
}

// The DAT's lock and permissions, on real files: the lock is the handle's,
// so a second one in the same program is refused as another program's is.
void dat_lock_and_permissions(const Win32Api& real) {
    // Real Win32 calls from here on, because these checks use real files.
    win32 = real;
    char folder[MAX_PATH];
    CHECK(GetTempPathA(sizeof folder, folder) > 0);
    // The process ID keeps concurrent runs from sharing these files.
    const std::string base = std::string(folder) + "brindle-win-tests-" + std::to_string(GetCurrentProcessId());
    const std::string lock_path = base + ".lock", file = base + ".dat", copy = base + ".tmp";
    {
        std::unique_ptr<FileLock> held, second;
        std::string reason;
        CHECK(try_lock_file(lock_path, held, &reason) == LockResult::locked);
        // The lock belongs to the handle, so a second try in this same process is busy and leaves
        // second empty.
        CHECK(try_lock_file(lock_path, second, &reason) == LockResult::busy);
        CHECK(!second);
        held.reset();
        // Releasing the first handle frees the lock.
        CHECK(try_lock_file(lock_path, second, &reason) == LockResult::locked);
    }
    for (const std::string& path : {file, copy}) {
        std::unique_ptr<NewFile> made;
        CHECK(create_new_file(path, made) == CreateResult::created);
    }
    CHECK(file_writable(file));
    CHECK(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
    // The read-only attribute makes the file unwritable, copy_permissions carries it over to copy,
    // and a missing file counts as unwritable.
    CHECK(!file_writable(file));
    CHECK(copy_permissions(file, copy));
    CHECK(!file_writable(copy));
    CHECK(!file_writable(base + ".none"));
    // Read-only files must be made normal again before DeleteFileA can remove them.
    for (const std::string& path : {file, copy}) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    for (const std::string& path : {file, copy, lock_path}) CHECK(DeleteFileA(path.c_str()));
}

}  // namespace

int main() {
    // Saved before any reset replaces win32 with fakes, for the real-file checks at the end.
    const Win32Api real = win32;
    opening();
    configuring();
    unplugged();
    output_file();
    interrupt();
    failure_reasons();
    finding_boards();
    dat_lock_and_permissions(real);
    return check::finish();
}
