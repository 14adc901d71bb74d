// The host's seam to the operating system: the serial port, the clock, files
// and child processes. One backend per platform family (Win32, POSIX); the rest
// of the host sees only these declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usb_protocol.h"

namespace brindle {

// An open serial port. After configure() every read or write is one short
// poll: it returns after at most the configured time-out with the number of
// bytes moved (possibly 0), or -1 when the call failed.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    // 921600 8N1, no flow control, DTR and RTS on, time-outs of timeout_ms.
    virtual bool configure(unsigned timeout_ms) = 0;
    virtual long read(void* buffer, size_t count) = 0;
    virtual long write(const void* bytes, size_t count) = 0;
};

// Opens the port by its name as typed, and if that fails once more with the
// platform's device prefix (\\.\ on Windows, /dev/ elsewhere). Exclusive: a
// port that another program holds does not open. Null on failure, with the
// system's reason in *reason when asked for (a sentence, no line end).
std::unique_ptr<SerialPort> open_serial_port(const std::string& name, std::string* reason = nullptr);

// USB identity of the Brindle monitor, as its firmware enumerates.
constexpr unsigned BOARD_VENDOR_ID = usb::BOARD_VENDOR_ID;
constexpr unsigned BOARD_PRODUCT_ID = usb::BOARD_PRODUCT_ID;

// The ports of the Brindle boards connected now, in no particular order: the
// tty devices of that USB identity on Linux, the COM ports whose hardware ID
// has it on Windows; on macOS the cu.usbmodem devices, of any USB identity.
std::vector<std::string> find_boards();

#ifndef _WIN32
// The Linux lookup, over a sysfs tree under root ("/sys" on a real system).
std::vector<std::string> find_boards_in_sysfs(const std::string& root);
#endif

// Readies the process before anything else runs: standard input, output
// and error are open (a port opened later must not become one of them), and
// a file size limit fails a write instead of ending the program.
void prepare_process();

// Files the program has made and removes should it be interrupted (Ctrl-C,
// SIGINT, SIGTERM), so nothing half-done stays behind. An interrupt while a
// child program runs waits for the child, which has the same interrupt or
// finishes; end_if_interrupted then ends the program as the interrupt would
// have. At most two files at a time.
void remove_on_interrupt(const std::string& path);
void keep_on_interrupt(const std::string& path);
void end_if_interrupted();

// Whether standard output is a terminal that takes cursor movement (a
// Windows console: once switched to it), and how many columns it has (0
// when it does not tell).
bool stdout_is_terminal();
int terminal_columns();

// Milliseconds from an arbitrary start, wrapping at 2^32.
uint32_t tick_ms();

void sleep_seconds(unsigned seconds);

// SHA-1 of the bytes, from the system's own implementation.
constexpr size_t SHA1_SIZE = 20;
bool sha1(const uint8_t* data, size_t size, uint8_t digest[SHA1_SIZE]);
// MD5 likewise, which whole-file lists quote beside SHA-1.
constexpr size_t MD5_SIZE = 16;
bool md5(const uint8_t* data, size_t size, uint8_t digest[MD5_SIZE]);

// True when anything (file, folder, device) exists under the path.
bool path_exists(const std::string& path);

// A file this program created and holds open for writing; closed with the
// object.
class NewFile {
public:
    virtual ~NewFile() = default;
    // Writes every byte at the end of the file and has them on the disk
    // before it returns; false when any of that failed.
    virtual bool append(const void* bytes, size_t count) = 0;
    // Cuts the file back to its first size bytes; later appends go there.
    virtual bool truncate(uint64_t size) = 0;
};

enum class CreateResult { created, exists, failed };

// Creates a new file under path; never opens or replaces anything that is
// there already (a link included), so two programs cannot both have it.
// reason gets the system's words for a failure.
CreateResult create_new_file(const std::string& path, std::unique_ptr<NewFile>& file, std::string* reason = nullptr);

// Gives a finished file (closed, its bytes on the disk) the name to, in the
// same folder, at once and whole; never replaces anything under that name.
// The new name is on the disk before it returns. False, with the system's
// words in reason, when the file keeps its old name.
bool rename_new_file(const std::string& from, const std::string& to, std::string& reason);

// Gives a finished file the name to, in the same folder, at once and whole,
// replacing what is there: a reader sees the old file or the new one, never
// part of either. False, with the system's words in reason, when it failed.
bool replace_file(const std::string& from, const std::string& to, std::string& reason);

// A lock that other runs of brindle take on the same path, held while the
// object lives. The file at the path is only the lock's token: made when
// missing, never written, left in place.
class FileLock {
public:
    virtual ~FileLock() = default;
};

enum class LockResult { locked, busy, failed };

// Takes the lock at path without waiting: busy while another program holds
// it. reason gets the system's words for a failure.
LockResult try_lock_file(const std::string& path, std::unique_ptr<FileLock>& lock, std::string* reason = nullptr);

// False for a file that is read-only to this program (no write permission,
// or the read-only attribute), even where the system would let it write.
bool file_writable(const std::string& path);

// Gives the file at to the permissions of the file at from (POSIX mode
// bits; the read-only attribute on Windows); false when it could not.
bool copy_permissions(const std::string& from, const std::string& to);

// When anything about the file last changed, its contents or its entry
// (POSIX: the inode change time, in nanoseconds), which a program cannot set
// back as it can the modification time; 0 where the system keeps none.
int64_t file_change_time(const std::string& path);

// The user's folder for caches: $XDG_CACHE_HOME or ~/.cache on Linux and
// macOS, %LOCALAPPDATA% on Windows. Empty when the system does not tell.
std::string user_cache_dir();

// The system's words for the error of the call that failed last in this
// thread (errno, GetLastError), as a sentence.
std::string last_system_error();

// Removes a file; false when it could not.
bool remove_file(const std::string& path);

// Reads a regular file, at most limit bytes of it. False when the path names
// anything else (a folder, a device, a pipe) or reading fails; never waits
// for a writer.
bool read_regular_file(const std::string& path, size_t limit, std::string& text);

// The folder that holds the running executable, without a trailing separator;
// empty when the platform cannot tell.
std::string executable_dir();

// True when the path names a folder of its own ("a/b.lua"), false for a bare
// file name that is looked up relative to the working directory.
bool has_folder(const std::string& path);

#ifndef _WIN32
// The executable program of that name in the working directory, else the
// first on PATH; empty when there is none.
std::string find_program(const std::string& name);
#endif

// Runs a program with these arguments, each reaching it as exactly one
// argument (no command interpreter), and waits for it. Gives its exit
// status, or -1 when it could not be started or did not exit normally.
int run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace brindle
