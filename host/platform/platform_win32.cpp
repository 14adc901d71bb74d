// Win32 backend of the platform seam: the process, Ctrl-C, the console,
// the clock, SHA-1 and child programs, and the table of Win32 calls. The
// serial port is in platform_win32_serial.cpp, files (and the system's
// words for an error) in platform_win32_files.cpp.
#include "platform.h"
#include "platform_win32.h"
#include "interrupt.h"

#include <bcrypt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace brindle {

Win32Api win32 = {::CreateFileA,          ::GetCommConfig,         ::SetCommConfig,
                  ::GetCommTimeouts,      ::SetCommTimeouts,       ::ReadFile,
                  ::WriteFile,            ::CloseHandle,           ::FlushFileBuffers,
                  ::SetFilePointerEx,     ::SetEndOfFile,          ::DeleteFileA,
                  ::GetFileType,          ::SetConsoleCtrlHandler, ::SetupDiGetClassDevsA,
                  ::SetupDiEnumDeviceInfo, ::SetupDiGetDeviceRegistryPropertyA, ::SetupDiOpenDevRegKey,
                  ::RegQueryValueExA,     ::RegCloseKey,           ::SetupDiDestroyDeviceInfoList};

namespace {

// Ctrl-C runs the handler on a thread of its own.
volatile LONG g_child_running;
volatile LONG g_interrupted;

BOOL WINAPI on_console_event(DWORD) {
    for (int i = 0; i < INTERRUPT_SLOTS; ++i)
        if (interrupt_armed[i]) win32.DeleteFileA(interrupt_paths[i]);
    if (!g_child_running) return FALSE;  // the default: the program ends
    g_interrupted = 1;
    return TRUE;
}

}  // namespace

// A Windows handle never takes the place of a standard stream; only Ctrl-C
// needs a handler.
void prepare_process() { win32.SetConsoleCtrlHandler(on_console_event, TRUE); }

void end_if_interrupted() {
    if (g_interrupted) ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool stdout_is_terminal() {
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    // Consoles before Windows 10 take no escape sequences: no status line.
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

uint32_t tick_ms() { return GetTickCount(); }

void sleep_seconds(unsigned seconds) { Sleep(seconds * 1000u); }

namespace {

// A digest of the bytes by one of BCrypt's hash algorithms.
bool bcrypt_digest(LPCWSTR name, const uint8_t* data, size_t size, uint8_t* digest, ULONG digest_size) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0) != 0) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    // BCryptHashData takes a ULONG count; larger inputs go in pieces.
    for (size_t done = 0; ok && done < size;) {
        ULONG piece = static_cast<ULONG>(std::min<size_t>(size - done, 1u << 30));
        ok = BCryptHashData(hash, const_cast<PUCHAR>(data + done), piece, 0) == 0;
        done += piece;
    }
    ok = ok && BCryptFinishHash(hash, digest, digest_size, 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

}  // namespace

bool sha1(const uint8_t* data, size_t size, uint8_t digest[SHA1_SIZE]) {
    return bcrypt_digest(BCRYPT_SHA1_ALGORITHM, data, size, digest, SHA1_SIZE);
}

bool md5(const uint8_t* data, size_t size, uint8_t digest[MD5_SIZE]) {
    return bcrypt_digest(BCRYPT_MD5_ALGORITHM, data, size, digest, MD5_SIZE);
}

namespace {

// One argument as the C runtime's command-line parser splits it back out.
std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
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
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    g_child_running = 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    g_child_running = 0;
    DWORD code = 0;
    bool got = GetExitCodeProcess(process.hProcess, &code) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return got ? static_cast<int>(code) : -1;
}

}  // namespace brindle
