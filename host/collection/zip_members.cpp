/*
 * Reads the members of a .zip archive held in a string by handing minizip a set of file functions
 * over that string, so no file is opened. read_zip_members walks the archive's member list one
 * entry at a time. For each entry it fetches the whole name and asks wanted whether to take it.
 * For a wanted member it checks the member, total and count limits and the encryption flag, then
 * unpacks the member in full and passes its bytes to take. Any failure stops the walk with a
 * one-line reason, so members already passed to take come from an archive that was not read to its
 * end.
 */
#include "zip_members.h"

#include <algorithm>
#include <cstring>

#include <unzip.h>

namespace brindle {

namespace {

// minizip's file functions over an archive in memory.
struct Memory {
    // The archive itself; it must outlive the unzFile opened over it.
    const std::string* bytes;
    // The read position, shared by reads, seeks and tells; seeks never move it past the archive's
    // end, and reads stop there.
    uint64_t at = 0;
};

// The opaque pointer is the Memory, so it becomes the stream every other function gets; the name
// and mode are ignored.
voidpf ZCALLBACK open_memory(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK read_memory(voidpf, voidpf stream, void* buffer, uLong size) {
    Memory& m = *static_cast<Memory*>(stream);
    // Copies what is left from the position, fewer than size bytes near the end: a 100-byte
    // archive at 90 asked for 20 gives 10, and a short count is how minizip sees the end.
    uint64_t left = m.at < m.bytes->size() ? m.bytes->size() - m.at : 0;
    uLong n = static_cast<uLong>(std::min<uint64_t>(left, size));
    std::memcpy(buffer, m.bytes->data() + m.at, n);
    m.at += n;
    return n;
}

// The archive is only read; a write reports no bytes written.
uLong ZCALLBACK write_memory(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tell_memory(voidpf, voidpf stream) { return static_cast<Memory*>(stream)->at; }

long ZCALLBACK seek_memory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    Memory& m = *static_cast<Memory*>(stream);
    // Seeks from the start, the position or the end; a target past the end fails with -1 and
    // leaves the position unchanged, e.g. at 40 in 100 bytes, SEEK_CUR by 70 reaches 110 and
    // fails.
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? m.at : m.bytes->size();
    if (base + offset > m.bytes->size()) return -1;
    m.at = base + offset;
    return 0;
}

int ZCALLBACK close_memory(voidpf, voidpf) { return 0; }
int ZCALLBACK error_memory(voidpf, voidpf) { return 0; }

// Adds a note only for UNZ_CRCERROR, so a CRC failure reads apart from other damage.
std::string failure(const char* what, int code) {
    return std::string(what) + (code == UNZ_CRCERROR ? " (a member fails its CRC check)" : "");
}

}  // namespace

bool read_zip_members(const std::string& archive, const ZipLimits& limits,
                      const std::function<bool(const std::string& name, uint64_t size)>& wanted,
                      const std::function<void(const std::string& name, std::vector<uint8_t>& bytes)>& take,
                      std::string& reason) {
    Memory memory{&archive};
    zlib_filefunc64_def functions{open_memory, read_memory, write_memory, tell_memory,
                                  seek_memory, close_memory, error_memory, &memory};
    // The name is empty because the opaque Memory already carries the archive to open_memory.
    unzFile zip = unzOpen2_64("", &functions);
    if (!zip) {
        reason = "not a readable .zip archive";
        return false;
    }
    // Closes the archive on every return below, early or not.
    struct Closer {
        unzFile zip;
        ~Closer() { unzClose(zip); }
    } closer{zip};
    std::vector<uint8_t> bytes;
    std::string name;
    uint64_t total = 0;
    size_t count = 0;
    // Any code other than UNZ_OK or the end of the list means the member list itself is damaged.
    for (int at = unzGoToFirstFile(zip); at != UNZ_END_OF_LIST_OF_FILE; at = unzGoToNextFile(zip)) {
        if (at != UNZ_OK) {
            reason = failure("damaged .zip archive: its list of members cannot be read", at);
            return false;
        }
        // The name's length first: minizip leaves a name cut to the buffer
        // without its end.
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            reason = "damaged .zip archive: a member's entry cannot be read";
            return false;
        }
        // Room for the name and a NUL, sized from the length the first call gave.
        name.assign(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            reason = "damaged .zip archive: a member's entry cannot be read";
            return false;
        }
        // Cut at the first NUL a stored name may hold, and never longer than its recorded length.
        name.resize(std::min<size_t>(info.size_filename, std::strlen(name.c_str())));
        // Limits and the encryption check apply only to wanted members; the others are skipped
        // without being unpacked.
        if (!wanted(name, info.uncompressed_size)) continue;
        if (info.uncompressed_size > limits.member) {
            reason = "member \"" + name + "\" is larger than any cartridge image";
            return false;
        }
        total += info.uncompressed_size;
        // Both counts include this member: with count 4, the fifth wanted member fails, and with a
        // 1 MiB total, two 600 KiB members fail on the second.
        if (++count > limits.count || total > limits.total) {
            reason = "it holds more images than brindle reads of one archive (" + std::to_string(limits.count) +
                     " members, " + std::to_string(limits.total >> 20) + " MiB unpacked); unpack it";
            return false;
        }
        // Bit 0 of the general-purpose flag marks an encrypted member, which is refused before
        // unpacking.
        if (info.flag & 1) {
            reason = "member \"" + name + "\" is encrypted";
            return false;
        }
        int opened = unzOpenCurrentFile(zip);
        if (opened != UNZ_OK) {
            reason = std::string("member \"") + name + "\" cannot be unpacked (damaged, or a method zlib lacks)";
            return false;
        }
        // One byte more than the stated size, so a member that unpacks to more than it claims
        // reads size + 1 bytes and fails the size check instead of passing cut short.
        bytes.assign(static_cast<size_t>(info.uncompressed_size) + 1, 0);
        int n = unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        // Closing reports a CRC error once the member has been read to its end, so its result is
        // checked separately from the read count.
        int closed = unzCloseCurrentFile(zip);
        if (n < 0 || static_cast<uint64_t>(n) != info.uncompressed_size || closed != UNZ_OK) {
            reason = std::string("member \"") + name + "\" is damaged" +
                     (closed == UNZ_CRCERROR ? ": it fails its CRC check" : ": it does not unpack to its size");
            return false;
        }
        // Drops the spare byte; take gets a non-const buffer and may move it out, since assign
        // refills it for the next member.
        bytes.resize(static_cast<size_t>(n));
        take(name, bytes);
    }
    return true;
}

}  // namespace brindle
