/*
 * Finds the cartridge images in a collection and keeps an index file so that unchanged files are
 * not read again. An image may be a .crt or .bin file, a member of a .zip, or a game listed in a
 * DAT. load_collection loads the index into a map keyed by absolute path. A Scanner then walks
 * each given path in name order: it reuses a file's record when its Stamp matches, and otherwise
 * reads the file and turns it into Items through items_of. Each item becomes a KnownEntry or a
 * skip message. Afterwards the records under the scanned roots are replaced by the fresh ones, and
 * the index is saved through a temporary file. known_chips later rereads an entry's file to get
 * the bytes of its chips.
 */
#include "collection.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include <zlib.h>

#include "crt_image.h"
#include "dat_file.h"
#include "platform.h"
#include "software_list.h"
#include "zip_members.h"

namespace brindle {

namespace fs = std::filesystem;

namespace {

// An archive or DAT may hold many images (each at most MAX_IMAGE_SIZE).
constexpr size_t MAX_FILE_SIZE = 256u << 20;
// What one archive may unpack: a set of many small images, or a few large.
constexpr ZipLimits ARCHIVE_LIMITS{MAX_IMAGE_SIZE, uint64_t{64} * MAX_IMAGE_SIZE, 16384};
// The blocks at a file's start and end that stand for its contents where
// the system keeps no change time.
constexpr size_t END_BLOCK = 4096;
// The first line of every index written here; parse_index accepts no other, and load_index uses it
// to tell this version's index from another's.
const char INDEX_HEADER[] = "brindle collection index 2";
// The start of every index's first line: one of another version is
// replaced, not damaged.
const char INDEX_NAME[] = "brindle collection index ";

// Returns the lower-cased text from the last dot, or "" when there is no dot or the last dot lies
// in a folder name: "Game.CRT" gives ".crt", "a.b/file" gives "".
std::string extension(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Looks for a zip local-file header or, for an empty archive, the end-of-central-directory
// signature at the start; text shorter than four bytes simply does not match.
bool is_zip(const std::string& text) { return text.compare(0, 4, "PK\x03\x04") == 0 || text.compare(0, 4, "PK\x05\x06") == 0; }

// One item a file gave: an image, or why a file or member was left out.
struct Item {
    // The archive member's or DAT game's name; empty for an image that is the whole file, or for a
    // skip of the whole file.
    std::string member;
    // A DAT entry holds checksums only, so known_chips refuses it.
    bool from_dat = false;
    bool skipped = false;
    std::string reason;  // when skipped
    RomPrint print;
    unsigned copy = 0;  // members of the same name before it
};

// What tells a file changed: its size and modification time, its change
// time, and (where the system keeps none) a checksum of its first and last
// blocks, for a file rewritten and given its old time back.
struct Stamp {
    uint64_t size = 0;
    // time is the last write time in the file clock's ticks; change is what file_change_time
    // gives, with zero meaning none, and only then is ends filled in.
    int64_t time = 0, change = 0;
    uint32_t ends = 0;
    // All four fields must match, so a change in any one of them marks the file as changed and it
    // is read again.
    bool operator==(const Stamp& o) const {
        return size == o.size && time == o.time && change == o.change && ends == o.ends;
    }
    bool operator!=(const Stamp& o) const { return !(*this == o); }
};

// What the index keeps of a file.
struct FileRecord {
    Stamp stamp;
    std::vector<Item> items;
};

// A .crt or .bin image's print; false with the reason it is no image.
bool image_print(const std::vector<uint8_t>& bytes, const std::string& name, RomPrint& print, std::string& reason) {
    // A .crt signature wins over the name. The decode's warning is dropped, and an image with no
    // chip packet is refused.
    if (is_crt_image(bytes)) {
        CrtContents crt;
        std::string warning;
        if (!decode_crt(bytes, crt, reason, &warning)) return false;
        if (crt.packets.empty()) {
            reason = "a .crt image without a chip packet";
            return false;
        }
        print = crt_print(crt);
        return true;
    }
    // A name ending in .crt without the signature is refused rather than taken as raw bytes.
    if (extension(name) == ".crt") {
        reason = "not a C64 .crt image (its signature is missing)";
        return false;
    }
    // Anything else is raw ROM and must be a whole number of 4 KiB chips: 8192 bytes pass, while 0
    // or 8193 fail.
    if (bytes.empty() || bytes.size() % 4096 != 0) {
        reason = "not a ROM image: " + std::to_string(bytes.size()) + " bytes are no whole number of 4 KiB chips";
        return false;
    }
    print = bin_print(bytes);
    return true;
}

// Decides which archive members get unpacked: only .crt and .bin names, and never a folder entry
// ending in '/'.
bool wanted_member(const std::string& name) {
    std::string ext = extension(name);
    return (ext == ".crt" || ext == ".bin") && !name.empty() && name.back() != '/';
}

// The items of a file's contents (named path, for extension and messages).
std::vector<Item> items_of(const std::string& path, const std::string& text) {
    std::vector<Item> items;
    std::string reason;
    // A file counts as an archive by its signature or by its name. If the archive is damaged, the
    // file gives one skip and the members read before the damage are dropped.
    if (is_zip(text) || extension(path) == ".zip") {
        std::vector<Item> members;
        std::map<std::string, unsigned> copies;  // members of each name so far
        bool whole = read_zip_members(
            text, ARCHIVE_LIMITS, [](const std::string& name, uint64_t) { return wanted_member(name); },
            [&](const std::string& name, std::vector<uint8_t>& bytes) {
                Item item;
                item.member = name;
                // Counts earlier members of the same name, so a second "game.crt" gets copy 1 and
                // stays apart from the first, both in the index and in known_chips.
                item.copy = copies[name]++;
                item.skipped = !image_print(bytes, name, item.print, item.reason);
                members.push_back(std::move(item));
            },
            reason);
        if (!whole) return {Item{"", false, true, reason, {}}};
        return members;
    }
    // A software list is refused before the DAT test, with a message telling how to name it.
    if (looks_like_software_list(text)) return {Item{"", false, true, "a MAME software list: name it on its own with -m", {}}};
    // Each DAT game becomes an item marked from_dat, and a game with a skip reason stays as a
    // skipped item; a DAT that cannot be read gives one skip.
    if (looks_like_dat(text) || extension(path) == ".dat") {
        std::vector<DatGame> games;
        if (!read_dat(text, games, reason)) return {Item{"", false, true, reason, {}}};
        for (DatGame& game : games)
            items.push_back(Item{game.name, true, !game.skipped.empty(), game.skipped, std::move(game.print)});
        return items;
    }
    // A lone file larger than MAX_IMAGE_SIZE is refused before its bytes are copied.
    if (text.size() > MAX_IMAGE_SIZE)
        return {Item{"", false, true, "larger than any cartridge image (" + std::to_string(MAX_IMAGE_SIZE >> 20) + " MiB)", {}}};
    Item item;
    std::vector<uint8_t> bytes(text.begin(), text.end());
    item.skipped = !image_print(bytes, path, item.print, item.reason);
    items.push_back(std::move(item));
    return items;
}

// Paths inside a collection stay std::filesystem paths (on Windows, wide
// names: a title may be in any script); as text, in the index and on the
// screen, they are UTF-8.
std::string text_of(const fs::path& path) { return path.u8string(); }

// A regular file's bytes, at most limit of them; false when it cannot be
// read.
bool read_file(const fs::path& path, size_t limit, std::string& text) {
    std::error_code error;
    // Only regular files are read; a folder, a device or a failed status gives false.
    if (!fs::is_regular_file(fs::status(path, error)) || error) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.clear();
    // Room for the file once, not a doubling string's copies of it.
    uint64_t size = fs::file_size(path, error);
    if (!error) text.reserve(static_cast<size_t>(std::min<uint64_t>(size, limit) + 1));
    // Reads in 64 KiB blocks for as long as the text holds at most limit bytes, so the text can
    // run past limit by up to one block; file() refuses oversized files by their stamp first.
    char buffer[1 << 16];
    while (text.size() <= limit && in.read(buffer, sizeof buffer), in.gcount() > 0) text.append(buffer, static_cast<size_t>(in.gcount()));
    // End of file sets failbit, not badbit, so a short last read still counts as success.
    return !in.bad();
}

bool file_stamp(const fs::path& path, Stamp& stamp) {
    std::error_code error;
    stamp.size = fs::file_size(path, error);
    if (error) return false;
    auto time = fs::last_write_time(path, error);
    if (error) return false;
    stamp.time = static_cast<int64_t>(time.time_since_epoch().count());
    stamp.change = file_change_time(text_of(path));
    // ends is reset, so a stamp with a change time always compares with ends 0.
    stamp.ends = 0;
    // A nonzero change time is enough to tell a rewrite; only without one are the end blocks read.
    if (stamp.change != 0) return true;
    std::ifstream in(path, std::ios::binary);
    char block[END_BLOCK];
    in.read(block, sizeof block);
    uLong sum = crc32(0, reinterpret_cast<const Bytef*>(block), static_cast<uInt>(in.gcount()));
    if (stamp.size > END_BLOCK) {
        // Drops any state the first read left, so that the seek and the second read can work.
        in.clear();
        // The second block starts no earlier than where the first ended: a 6000-byte file gives
        // bytes 0-4095 and then 1904 bytes from 4096, while a 10000-byte file gives its last 4096
        // bytes from 5904.
        in.seekg(static_cast<std::streamoff>(stamp.size - std::min<uint64_t>(stamp.size - END_BLOCK, END_BLOCK)));
        in.read(block, sizeof block);
        sum = crc32(sum, reinterpret_cast<const Bytef*>(block), static_cast<uInt>(in.gcount()));
    }
    stamp.ends = static_cast<uint32_t>(sum);
    return !in.bad();
}

// Index text: fields split by tabs; a path's tab, line feed and backslash
// escaped.
std::string escape(const std::string& text) {
    // Doubles each backslash and writes tab, line feed and carriage return as two-character
    // escapes, so that a field never holds a raw tab or line break.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// Reverses escape: a backslash before t, n or r gives that control character, before anything else
// gives that character itself, and a lone backslash at the end is kept.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// A line's fields, into out (kept between lines, so no allocation each).
void fields(std::string_view line, std::vector<std::string_view>& out) {
    // Splits a line at its tabs and always yields at least one field: an empty line gives one
    // empty field, and "a\t" gives "a" and "". This is why parse_index can read f[0] without a
    // check.
    out.clear();
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string_view::npos; at = tab + 1)
        out.push_back(line.substr(at, tab - at));
    out.push_back(line.substr(at));
}

// Parses the whole field as a base-10 T; trailing text, an empty field or overflow throws
// invalid_argument, which load_index treats as damage.
template <typename T>
T number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) throw std::invalid_argument("index number");
    return value;
}

std::string index_text(const std::map<std::string, FileRecord>& records) {
    std::string text = std::string(INDEX_HEADER) + "\n";
    char number[64];
    for (const auto& [path, record] : records) {
        const Stamp& s = record.stamp;
        std::snprintf(number, sizeof number, "F\t%llu\t%lld\t%lld\t%lu\t", static_cast<unsigned long long>(s.size),
                      static_cast<long long>(s.time), static_cast<long long>(s.change), static_cast<unsigned long>(s.ends));
        text += number + escape(path) + "\n";
        for (const Item& item : record.items) {
            if (item.skipped) {
                text += "S\t" + std::to_string(item.copy) + "\t" + escape(item.member) + "\t" + escape(item.reason) + "\n";
                continue;
            }
            const RomPrint& p = item.print;
            std::snprintf(number, sizeof number, "I\t%c\t%c\t%d\t%u\t%u\t", item.from_dat ? 'd' : 'f',
                          p.placed ? 'p' : 's', p.hardware_type, p.rom_size, item.copy);
            text += number + escape(item.member) + "\t" + escape(p.name) + "\n";
            for (const RomChip& c : p.chips) {
                std::snprintf(number, sizeof number, "C\t%u\t%u\t%u\t", c.bank, c.address, c.size);
                text += number + escape(c.crc32) + "\t" + escape(c.sha1) + "\n";
            }
        }
    }
    return text + "E\n";
}

// False for an index that is not whole (a run stopped while writing it
// would leave none, but a disk can fail).
bool parse_index(const std::string& text, std::map<std::string, FileRecord>& records) {
    size_t at = 0;
    std::string_view all(text), line;
    // Yields only lines that end in a line feed, so a file cut off mid-line never reaches its E
    // line and is refused.
    auto next = [&]() {
        size_t end = all.find('\n', at);
        if (end == std::string_view::npos) return false;
        line = all.substr(at, end - at);
        at = end + 1;
        return true;
    };
    if (!next() || line != INDEX_HEADER) return false;
    FileRecord* file = nullptr;
    Item* item = nullptr;
    std::vector<std::string_view> f;
    while (next()) {
        fields(line, f);
        // E counts only as the very last line; an E with text after it matches no other case below
        // and fails the parse.
        if (f[0] == "E" && at == text.size()) return true;
        // records[] returns the existing record for a path that is already present, so a repeated
        // F line overwrites its stamp and adds to its items.
        if (f[0] == "F" && f.size() == 6) {
            file = &records[unescape(std::string(f[5]))];
            file->stamp.size = number<uint64_t>(f[1]);
            file->stamp.time = number<int64_t>(f[2]);
            file->stamp.change = number<int64_t>(f[3]);
            file->stamp.ends = number<uint32_t>(f[4]);
            item = nullptr;
        } else if (f[0] == "S" && f.size() == 4 && file) {
            file->items.push_back(Item{unescape(std::string(f[2])), false, true, unescape(std::string(f[3])), {},
                                       number<unsigned>(f[1])});
            item = nullptr;
        } else if (f[0] == "I" && f.size() == 8 && file) {
            file->items.push_back(Item{unescape(std::string(f[6])), f[1] == "d", false, "", {}, number<unsigned>(f[5])});
            // item points into the vector, so it is set again after each push_back, which may move
            // the elements.
            item = &file->items.back();
            item->print.placed = f[2] == "p";
            item->print.hardware_type = number<int>(f[3]);
            item->print.rom_size = number<uint32_t>(f[4]);
            item->print.name = unescape(std::string(f[7]));
        } else if (f[0] == "C" && f.size() == 6 && item) {
            RomChip c;
            c.bank = number<uint16_t>(f[1]);
            c.address = number<uint16_t>(f[2]);
            c.size = number<uint32_t>(f[3]);
            c.crc32 = unescape(std::string(f[4]));
            c.sha1 = unescape(std::string(f[5]));
            item->print.chips.push_back(std::move(c));
        } else {
            return false;
        }
    }
    // Running out of lines before E means the index is cut short.
    return false;
}

bool load_index(const std::string& path, std::map<std::string, FileRecord>& records) {
    std::string text;
    // No index path, or no index on disk yet, is not damage: records stay empty and the result is
    // true.
    if (path.empty() || !path_exists(path)) return true;
    bool whole = false;
    if (read_regular_file(path, MAX_FILE_SIZE, text)) {
        // An index another version of brindle wrote: read again, unsaid.
        if (text.compare(0, sizeof INDEX_NAME - 1, INDEX_NAME) == 0 &&
            text.compare(0, sizeof INDEX_HEADER, std::string(INDEX_HEADER) + "\n") != 0)
            return false;
        try {
            whole = parse_index(text, records);
        } catch (const std::invalid_argument&) {  // a number that is none
            whole = false;
        }
    }
    // A partly parsed index is cleared so that no half-read records are used.
    if (!whole) {
        records.clear();
        std::fprintf(stderr, "The collection's index \"%s\" is damaged; every file is read again.\n", path.c_str());
    }
    return whole;
}

void save_index(const std::string& path, const std::map<std::string, FileRecord>& records) {
    std::error_code error;
    const fs::path folder = fs::path(path).parent_path();
    fs::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "The collection's index was not saved: its folder \"%s\" could not be made: %s.\n",
                     printable(text_of(folder)).c_str(), error.message().c_str());
        return;
    }
    // The text goes to a temporary file beside the index, named with the millisecond tick, which
    // replace_file then puts in the index's place; on any failure the temporary file is removed.
    const std::string temp = path + "." + std::to_string(tick_ms()) + ".tmp";
    std::unique_ptr<NewFile> file;
    std::string reason;
    if (create_new_file(temp, file, &reason) != CreateResult::created) {
        std::fprintf(stderr, "The collection's index was not saved to \"%s\": %s\n", temp.c_str(), reason.c_str());
        return;
    }
    // The temporary file is registered for removal if the run is interrupted, and unregistered at
    // the end, after it has been either replaced or removed.
    remove_on_interrupt(temp);
    std::string text = index_text(records);
    bool written = file->append(text.data(), text.size());
    if (!written) reason = last_system_error();
    file.reset();
    if (!written || !replace_file(temp, path, reason)) {
        remove_file(temp);
        std::fprintf(stderr, "The collection's index was not saved to \"%s\": %s\n", path.c_str(), reason.c_str());
    }
    keep_on_interrupt(temp);
}

// Walks the paths, one file at a time, in name order.
class Scanner {
public:
    // leave_out paths are made absolute and normal here, in the same form as the file keys, so
    // that a key lookup finds them.
    Scanner(const ScanSettings& settings, std::map<std::string, FileRecord>& old_records, Collection& collection)
        : settings_(settings), old_(old_records), collection_(collection) {
        for (const std::string& path : settings.leave_out) {
            if (path.empty()) continue;
            std::error_code error;
            fs::path absolute = fs::absolute(path, error);
            if (!error) leave_out_.insert(text_of(absolute.lexically_normal()));
        }
    }

    // Holds the record of every file seen this run, reused or read, keyed by absolute path;
    // load_collection merges them into the index.
    std::map<std::string, FileRecord> fresh;

    void root(const fs::path& given) {
        // Each file's key in the index is its absolute path, made once here.
        std::error_code error;
        fs::path absolute = fs::absolute(given, error);
        shown_root_ = given;
        // If the root cannot be made absolute, the key uses the path as given.
        root_ = error ? given : absolute.lexically_normal();
        const fs::path& path = given;
        fs::file_status status = fs::status(path, error);
        // A folder is walked; anything else is taken as a file named directly, whatever its
        // extension.
        if (fs::is_directory(status)) {
            std::vector<fs::path> ancestors;
            folder(path, ancestors);
        } else {
            file(path, true);
        }
    }

    void end_progress() {
        // Carriage return and erase-to-end-of-line clear the progress line before other output.
        if (shown_) std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        shown_ = false;
    }

private:
    void skip(const std::string& shown, const std::string& reason) {
        end_progress();
        std::fprintf(stderr, "Skipped \"%s\": %s.\n", printable(shown).c_str(), printable(reason).c_str());
        ++collection_.skipped;
    }

    void progress() {
        if (!settings_.progress) return;
        uint32_t now = tick_ms();
        // Redraws at most once every 100 ms; the unsigned subtraction still gives the right gap
        // when the tick wraps.
        if (shown_ && now - last_ < 100) return;
        last_ = now;
        shown_ = true;
        std::printf("\r\033[KReading the collection: %zu files, %.1f MB", collection_.files_read,
                    static_cast<double>(collection_.bytes_read) / 1e6);
        std::fflush(stdout);
    }

    void folder(const fs::path& path, std::vector<fs::path>& ancestors) {
        std::error_code error;
        fs::path canonical = fs::canonical(path, error);
        if (error) return skip(text_of(path), "cannot be read: " + error.message());
        // ancestors holds the canonical paths of the folders on the current descent, so a link
        // back into one of them is a loop.
        if (std::find(ancestors.begin(), ancestors.end(), canonical) != ancestors.end())
            return skip(text_of(path), "a symbolic link loop back to \"" + text_of(canonical) + "\"");
        // A folder reached again by another route, but not as a loop, is walked only once and
        // without a message.
        if (!visited_.insert(text_of(canonical)).second) return;  // reached before by another link
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            entries.push_back(it->path());
        if (error) return skip(text_of(path), "the folder cannot be read: " + error.message());
        // Sorted entries give name order, so images come out in the same order on every run.
        std::sort(entries.begin(), entries.end());
        ancestors.push_back(canonical);
        for (const fs::path& entry : entries) {
            std::error_code status_error;
            fs::file_status status = fs::status(entry, status_error);
            if (status_error) {
                if (fs::is_symlink(fs::symlink_status(entry, error)))
                    skip(text_of(entry), "a symbolic link that leads nowhere or to itself (" + status_error.message() + ")");
                else skip(text_of(entry), "cannot be read: " + status_error.message());
            } else if (fs::is_directory(status)) {
                folder(entry, ancestors);
            } else if (fs::is_regular_file(status)) {
                std::string ext = extension(text_of(entry));
                // Inside folders only .crt, .bin, .zip and .dat files are taken; other files are
                // passed over without a message.
                if (ext == ".crt" || ext == ".bin" || ext == ".zip" || ext == ".dat") file(entry, false);
            }
        }
        ancestors.pop_back();
    }

    void file(const fs::path& path, bool named) {
        const std::string shown = text_of(path);
        // Builds the key by joining the absolute root with the path's part below the given root,
        // so a file has the same key however its root was named.
        const std::string key =
            text_of(path == shown_root_ ? root_ : (root_ / path.lexically_relative(shown_root_)).lexically_normal());
        // taken_ holds every key seen this run, so a file reached through two roots adds its
        // images only once.
        if (!taken_.insert(key).second) return;  // named twice: its images once
        if (leave_out_.count(key)) return;
        ++collection_.files;
        Stamp stamp;
        // The comma expression counts the file as unread and then reports the skip.
        if (!file_stamp(path, stamp)) return ++collection_.unread, skip(shown, "cannot be read");
        auto old = old_.find(key);
        // When the stamp matches, the old record is moved into fresh and the file is not read.
        if (old != old_.end() && old->second.stamp == stamp) {
            fresh[key] = std::move(old->second);
        } else {
            std::string text;
            if (stamp.size > MAX_FILE_SIZE)
                return ++collection_.unread, skip(shown, "larger than any collection file brindle reads");
            // errno is cleared so that any value found afterwards comes from this read. With no
            // errno, the message tells a file named directly apart from one found in a folder.
            errno = 0;
            if (!read_file(path, MAX_FILE_SIZE, text))
                return ++collection_.unread,
                       skip(shown, errno ? "cannot be read: " + std::generic_category().message(errno)
                                         : named ? "not a file that can be read" : "cannot be read");
            ++collection_.files_read;
            collection_.bytes_read += text.size();
            progress();
            Stamp after;
            // A second stamp taken after the read, together with the byte count, catches a file
            // that was written while it was being read. Such a file gets no record, so the next
            // run reads it again.
            if (!file_stamp(path, after) || after != stamp || text.size() != stamp.size)
                return skip(shown, "it changed while it was read; it is read again next time");
            fresh[key] = FileRecord{stamp, items_of(shown, text)};
        }
        // Every item, whether fresh or from the index, becomes a known image or a skip message, so
        // a reused record reports its skips again.
        for (const Item& item : fresh[key].items) {
            KnownEntry entry{shown, item.member, item.from_dat, item.print, item.copy};
            if (item.skipped) skip(entry.shown(), item.reason);
            else collection_.images.push_back(std::move(entry));
        }
    }

    const ScanSettings& settings_;
    std::map<std::string, FileRecord>& old_;
    Collection& collection_;
    std::set<std::string> visited_, taken_, leave_out_;
    fs::path root_, shown_root_;  // the path named, absolute and as given
    bool shown_ = false;
    uint32_t last_ = 0;
};

// True when path is root or lies inside it.
bool inside(const std::string& path, const std::string& root) {
    // A prefix matches only up to a separator: "/a/b" is inside "/a" but "/ab" is not, and a root
    // ending in a separator matches any path that starts with it.
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/' || path[root.size()] == '\\' ||
           (!root.empty() && (root.back() == '/' || root.back() == '\\'));
}

}  // namespace

// A DAT game's name follows ": ", and an archive member's follows ":"; copy 0 adds nothing, while
// copy 1 shows "(copy 2)".
std::string KnownEntry::shown() const {
    if (member.empty()) return printable(file);
    return printable(file + (from_dat ? ": " : ":") + member) + (copy ? " (copy " + std::to_string(copy + 1) + ")" : "");
}

std::string printable(const std::string& text) {
    std::string out;
    char escaped[8];
    for (size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const unsigned char next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) std::snprintf(escaped, sizeof escaped, "\\x%02X", c), out += escaped;
        else if (c == 0xC2 && next >= 0x80 && next <= 0x9F)  // U+0080..U+009F in UTF-8
            std::snprintf(escaped, sizeof escaped, "\\u%04X", next), out += escaped, ++at;
        else out += static_cast<char>(c);
    }
    return out;
}

std::string default_index_path() {
    std::string cache = user_cache_dir();
    // Empty when the platform gives no cache folder, in which case the scan keeps no index.
    if (cache.empty()) return "";
    return (fs::path(cache) / "brindle" / "collection.index").string();
}

bool load_collection(const std::vector<std::string>& paths, const ScanSettings& settings, Collection& collection) {
    for (const std::string& path : paths) {
        std::error_code error;
        // Every path must exist before any is scanned; symlink_status lets a dangling link count
        // as existing.
        if (!fs::exists(fs::symlink_status(path, error))) {
            std::fprintf(stderr, "The collection path \"%s\" does not exist.\n", printable(path).c_str());
            return false;
        }
    }
    std::map<std::string, FileRecord> records;
    // The result is not needed: a damaged index only leaves records empty, so every file is read.
    load_index(settings.index_path, records);
    Scanner scanner(settings, records, collection);
    for (const std::string& path : paths) scanner.root(path);
    scanner.end_progress();
    if (settings.index_path.empty()) return true;
    // The files under the paths scanned are as found now; the rest of the
    // index (other collections) stays.
    std::vector<std::string> roots;
    // Roots are made absolute and normal, as in Scanner::root, so that inside() compares paths of
    // the same form.
    for (const std::string& path : paths) {
        std::error_code error;
        fs::path absolute = fs::absolute(path, error);
        roots.push_back(text_of((error ? fs::path(path) : absolute).lexically_normal()));
    }
    // Every old record under a scanned root is dropped, and gone counts them; records outside
    // those roots stay.
    size_t gone = 0;
    for (auto it = records.begin(); it != records.end();) {
        bool scanned = std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return inside(it->first, r); });
        gone += scanned;
        it = scanned ? records.erase(it) : std::next(it);
    }
    // Saved when a file was read, or one the index held is gone.
    bool changed = collection.files_read > 0 || gone != scanner.fresh.size() || !path_exists(settings.index_path);
    for (auto& [path, record] : scanner.fresh) records[path] = std::move(record);
    if (changed) save_index(settings.index_path, records);
    return true;
}

// The count "from the index" is the files counted minus those read and those that could not be
// read.
void print_collection_summary(const Collection& c) {
    std::printf("Known images: %zu in %zu file%s (%zu read, %zu from the index)", c.images.size(), c.files,
                c.files == 1 ? "" : "s", c.files_read, c.files - c.files_read - c.unread);
    if (c.skipped) std::printf("; %zu skipped", c.skipped);
    std::puts(".");
    std::fflush(stdout);
}

// Rereads an entry's file to fill bytes with the data of each chip asked for; a chip that is not
// found stays empty. Returns false for a DAT entry, an unreadable file or a missing member.
bool known_chips(const Collection& collection, const KnownEntry& entry, const std::vector<RomChip>& chips,
                 std::vector<std::vector<uint8_t>>& bytes) {
    bytes.assign(chips.size(), {});
    if (entry.from_dat) return false;
    std::string text;
    ++collection.files_reread;
    if (!read_file(fs::u8path(entry.file), MAX_FILE_SIZE, text)) return false;
    std::vector<uint8_t> image;
    if (entry.member.empty()) {
        image.assign(text.begin(), text.end());
    } else {
        std::string reason;
        bool found = false;
        unsigned copy = 0;
        // Unpacks only the copy'th member with the entry's name, so the same copy the scan indexed
        // is read.
        read_zip_members(
            text, ARCHIVE_LIMITS,
            [&](const std::string& name, uint64_t) { return !found && name == entry.member && copy++ == entry.copy; },
            [&](const std::string&, std::vector<uint8_t>& member) {
                image = std::move(member);
                found = true;
            },
            reason);
        if (!found) return false;
    }
    const bool mirrors = mirrors_4k(entry.print.hardware_type);
    auto take = [&](uint16_t bank, uint16_t address, std::vector<uint8_t> piece) {
        for (size_t i = 0; i < chips.size(); ++i) {
            const RomChip& chip = chips[i];
            // address & 0xE000 keeps the top three bits, so any address in an 8 KiB window matches
            // a chip at that window's start.
            if (bank != chip.bank || static_cast<uint16_t>(address & 0xE000) != chip.address) continue;
            // For a hardware type that mirrors 4 KiB, a full-size piece for a half-size chip keeps
            // only its upper half.
            if (mirrors && piece.size() == CHIP_SIZE && chip.size == CHIP_SIZE / 2)
                piece.erase(piece.begin(), piece.begin() + CHIP_SIZE / 2);
            // A piece of the wrong size is dropped, and the first piece that fits a chip wins.
            if (piece.size() == chip.size && bytes[i].empty()) bytes[i] = std::move(piece);
            return;
        }
    };
    if (is_crt_image(image)) {
        CrtContents crt;
        std::string reason;
        if (!decode_crt(image, crt, reason)) return false;
        // Each packet is cut into CHIP_SIZE pieces, each placed at the packet's address plus its
        // offset.
        for (const CrtPacket& p : crt.packets)
            for (size_t at = 0; at < p.data.size(); at += CHIP_SIZE) {
                auto begin = p.data.begin() + static_cast<long>(at);
                take(p.bank, static_cast<uint16_t>(p.address + at),
                     {begin, begin + static_cast<long>(std::min(CHIP_SIZE, p.data.size() - at))});
            }
        return true;
    }
    // A raw image gives one chip per bank, all at address 0, each CHIP_SIZE long; the last one may
    // be shorter.
    for (size_t at = 0, bank = 0; at < image.size(); at += CHIP_SIZE, ++bank) {
        auto begin = image.begin() + static_cast<long>(at);
        take(static_cast<uint16_t>(bank), 0, {begin, begin + static_cast<long>(std::min(CHIP_SIZE, image.size() - at))});
    }
    return true;
}

}  // namespace brindle
