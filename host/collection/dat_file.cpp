/*
 * Reads Logiqx DAT files and appends dumps to them. walk_dat checks the markup's structure by hand
 * and passes the text of each game or machine entry to a callback, where tinyxml2 parses that
 * entry alone. read_dat turns each entry into a DatGame holding the prints of its ROMs. add_to_dat
 * takes a ".lock" file beside the DAT, reads the DAT, collects the names already used, builds the
 * new entry with game_text and inserts it before the closing tag of <datafile>. It then checks
 * that the new text walks with exactly one more entry and writes it through a temporary file that
 * replaces the DAT. The ROM names game_text writes ("bank N at XXXX.bin", "chip N.bin") and its
 * "hardware type N" comment are what read_dat parses back.
 */
#include "dat_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <thread>

#include <tinyxml2.h>

#include "cart_types.h"
#include "checksum.h"
#include "crt_image.h"
#include "platform.h"

namespace brindle {

namespace {

// add_to_dat reads an existing DAT only up to this size, 256 MiB.
constexpr size_t MAX_DAT_SIZE = 256u << 20;

// The text a DAT starts from when its path does not exist. It has no entries, so the first entry
// goes just before its </datafile>.
const char NEW_DAT[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
    "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
    "<datafile>\n"
    "\t<header>\n"
    "\t\t<name>Commodore 64 cartridges</name>\n"
    "\t\t<description>Commodore 64 cartridges dumped with Brindle</description>\n"
    "\t\t<author>Brindle</author>\n"
    "\t</header>\n"
    "</datafile>\n";

// An entry's markup larger than this is no cartridge's (one of 512 chips
// takes some 80 KB) and is left out unparsed.
constexpr size_t MAX_ENTRY_SIZE = 1u << 20;
// How long a run waits for another one writing the same DAT.
constexpr unsigned LOCK_WAIT_MS = 30000;

// Skips a UTF-8 byte order mark and leading white space, then returns at most 64 characters for
// the prefix checks in looks_like_dat.
std::string skip_space(const std::string& text) {
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(at, 64);
}

// A null attribute becomes "", so a missing crc or sha1 reads as empty.
std::string lower(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The length must match exactly: "1a2b3c4d" passes for 8, while a 7-digit crc fails.
bool is_hex(const std::string& text, size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The DAT's markup, walked without building it: the XML declaration's
// encoding, each <game> or <machine> of the <datafile> as its text, and
// where the <datafile>'s end tag starts. A tinyxml2 document of a whole DAT
// keeps every element, some 30 times the text for empty ones; here only one
// entry is parsed at a time.
struct DatLayout {
    // When the DAT has no declaration this stays empty, which encoding_of treats as UTF-8.
    std::string encoding;  // as declared; empty when it is not
    // Offset of the '<' of </datafile>, where add_to_dat inserts. It is set whenever walk_dat
    // succeeds.
    size_t close = std::string::npos;
    // Counts every game or machine directly under <datafile>, whether or not it parses later.
    size_t entries = 0;
};

// Only the four XML white-space characters count.
bool all_space(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The value of a pseudo-attribute of the XML declaration, or "".
std::string declared(std::string_view declaration, const char* name) {
    // The value runs from the first quote after the name to the next quote of the same kind:
    // encoding='ISO-8859-1' gives "ISO-8859-1".
    size_t at = declaration.find(name);
    if (at == std::string_view::npos) return "";
    at = declaration.find_first_of("\"'", at);
    if (at == std::string_view::npos) return "";
    size_t end = declaration.find(declaration[at], at + 1);
    return end == std::string_view::npos ? "" : std::string(declaration.substr(at + 1, end - at - 1));
}

// Goes from one '<' to the next, tracking depth by start and end tags. It skips comments, CDATA
// and processing instructions, and passes each entry's full text to entry as soon as the entry
// closes. End tags are not matched against start tags by name; only the root's name is checked.
bool walk_dat(std::string_view text, DatLayout& layout, std::string& reason,
              const std::function<void(std::string_view entry)>& entry) {
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const size_t first = at;
    auto fail = [&](size_t where) {
        reason = "not well-formed XML (line " +
                 std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(std::min(where, text.size())), '\n')) +
                 ")";
        return false;
    };
    auto starts = [&](size_t where, std::string_view with) { return text.substr(where, with.size()) == with; };
    size_t depth = 0, entry_start = std::string::npos;
    bool root_seen = false;
    for (size_t lt; (lt = text.find('<', at)) != std::string_view::npos;) {
        // Outside the root, only white space may sit between tags.
        if (depth == 0 && !all_space(text.substr(at, lt - at))) return fail(at);
        if (starts(lt, "<!--")) {
            size_t end = text.find("-->", lt + 4);
            if (end == std::string_view::npos) return fail(lt);
            at = end + 3;
            continue;
        }
        if (starts(lt, "<![CDATA[")) {
            size_t end = text.find("]]>", lt + 9);
            // CDATA outside the root element is not well-formed.
            if (depth == 0 || end == std::string_view::npos) return fail(lt);
            at = end + 3;
            continue;
        }
        if (starts(lt, "<?")) {
            size_t end = text.find("?>", lt + 2);
            if (end == std::string_view::npos) return fail(lt);
            // The encoding is taken only from a declaration at the very start of the text, after
            // any byte order mark.
            if (lt == first && starts(lt, "<?xml") && std::isspace(static_cast<unsigned char>(text[lt + 5])))
                layout.encoding = declared(text.substr(lt, end - lt), "encoding");
            at = end + 2;
            continue;
        }
        // The tag's end: a '>' outside quotes; a DOCTYPE's internal subset
        // in brackets.
        size_t gt = lt + 1;
        // Brackets are counted only in "<!" tags, so '>' inside a DOCTYPE's internal subset does
        // not end the tag.
        int brackets = 0;
        for (char quote = 0; gt < text.size(); ++gt) {
            char c = text[gt];
            if (quote) quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'') quote = c;
            else if (c == '[' && text[lt + 1] == '!') ++brackets;
            else if (c == ']' && brackets > 0) --brackets;
            else if (c == '>' && brackets == 0) break;
            else if (c == '<' && text[lt + 1] != '!') return fail(lt);
        }
        if (gt >= text.size()) return fail(lt);
        at = gt + 1;
        if (text[lt + 1] == '!') {  // <!DOCTYPE ...>
            // A DOCTYPE after the root element has started is rejected.
            if (root_seen) return fail(lt);
            continue;
        }
        const bool closing = text[lt + 1] == '/';
        size_t name_at = lt + 1 + closing;
        // A name ends at white space, '/' or '>', so <game/> and <game name="x"> both yield
        // "game".
        size_t name_end = text.find_first_of(" \t\r\n/>", name_at);
        std::string_view name = text.substr(name_at, name_end - name_at);
        if (name.empty()) return fail(lt);
        if (closing) {
            if (depth == 0) return fail(lt);
            // Closing back to depth 0 must close <datafile>; its position is kept as the insertion
            // point.
            if (--depth == 0) {
                if (name != "datafile") return fail(lt);
                layout.close = lt;
            } else if (depth == 1 && entry_start != std::string_view::npos) {
                entry(text.substr(entry_start, at - entry_start));
                entry_start = std::string_view::npos;
            }
            continue;
        }
        // A start tag ending in "/>" opens nothing, so the depth is not raised.
        const bool empty = text[gt - 1] == '/';
        if (depth == 0) {
            if (root_seen) return fail(lt);
            if (name != "datafile") {
                reason = "an XML file whose root is not <datafile>";
                return false;
            }
            root_seen = true;
        } else if (depth == 1 && (name == "game" || name == "machine")) {
            ++layout.entries;
            // An empty entry, such as <game name="x"/>, is passed at once.
            if (empty) entry(text.substr(lt, at - lt));
            else entry_start = lt;
        }
        if (!empty) ++depth;
    }
    // An element left open, or anything but white space after the last tag, fails at the end of
    // the text.
    if (depth != 0 || !all_space(text.substr(std::min(at, text.size())))) return fail(text.size());
    if (!root_seen) {
        reason = "an XML file without a <datafile>";
        return false;
    }
    return true;
}

// The entry's own element, parsed apart; null (with the reason) when it is
// too large or not well-formed. Too large, doc holds its start tag alone,
// for its name.
const tinyxml2::XMLElement* parse_entry(std::string_view text, tinyxml2::XMLDocument& doc, std::string& reason) {
    // For an oversized entry only its start tag is parsed, closed as an empty element, so read_dat
    // can still report the name: <game name="A"> becomes <game name="A"/>.
    if (text.size() > MAX_ENTRY_SIZE) {
        reason = "an entry of more than " + std::to_string(MAX_ENTRY_SIZE >> 20) + " MiB, larger than any cartridge's";
        std::string start(text.substr(0, text.find('>')));
        if (!start.empty() && start.back() == '/') start.pop_back();
        doc.Parse((start + "/>").c_str());
        return nullptr;
    }
    // The size is passed because the view is not null-terminated at the entry's end.
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) {
        reason = "an entry that is not well-formed XML";
        return nullptr;
    }
    return doc.RootElement();
}

// The name as the DAT takes it: UTF-8 whose every character XML allows in
// text; a control character, a byte of no UTF-8 sequence (overlong,
// surrogate, cut short) or a non-character becomes U+FFFD.
std::string dat_name(const std::string& name) {
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    for (size_t at = 0; at < name.size();) {
        const unsigned char lead = static_cast<unsigned char>(name[at]);
        // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives
        // 3, 11110xxx gives 4; a continuation byte or $F8 and above gives 0.
        size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        // A sequence whole in form stands for one character, allowed or not;
        // a byte that begins none is one of its own.
        bool formed = length > 0 && at + length <= name.size();
        for (size_t i = 1; formed && i < length; ++i) {
            const unsigned char next = static_cast<unsigned char>(name[at + i]);
            formed = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // The smallest code point for each length. Anything lower is an overlong form: C0 80
        // decodes to 0, below $80, and is replaced.
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 controls (tab and newline included), DEL, C1, surrogates, code points past U+10FFFF,
        // and U+FFFE and U+FFFF are all rejected.
        const bool allowed = formed && code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) &&
                             code >= 0x20 && (code < 0x7F || code > 0x9F) && code != 0xFFFE && code != 0xFFFF;
        if (allowed) out.append(name, at, length);
        else out += REPLACEMENT;
        // A well-formed but disallowed sequence becomes a single U+FFFD; a malformed byte advances
        // only one byte, so every bad byte gives its own U+FFFD. "A\x01B" becomes "A", U+FFFD,
        // "B".
        at += formed ? length : 1;
    }
    return out;
}

// UTF-8 text with each character beyond ASCII as a character reference, as
// a DAT in an encoding other than UTF-8 takes it (markup is ASCII).
std::string ascii_text(const std::string& text) {
    // For example, "é" (C3 A9) decodes to $E9 and is written as "&#xE9;"; ASCII bytes pass
    // unchanged.
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            out += text[at++];
            continue;
        }
        size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        uint32_t code = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        for (size_t i = 1; i < length && at + i < text.size(); ++i)
            code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
        char reference[16];
        std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(code));
        out += reference;
        at += length;
    }
    return out;
}

enum class Encoding { utf8, ascii_based, other };

// How an entry can be written to a DAT that declares encoding.
Encoding encoding_of(const std::string& declared) {
    // An empty name is UTF-8, as in XML. "ISO-8859-1" lowers to a match for "iso-8859-" and counts
    // as ASCII-based; "UTF-16" matches nothing and is other.
    std::string e = lower(declared.c_str());
    if (e.empty() || e == "utf-8" || e == "utf8") return Encoding::utf8;
    // Encodings that write ASCII as ASCII, so markup and character
    // references read the same.
    static const char* const ASCII_BASED[] = {"us-ascii", "ascii", "iso-8859-", "latin", "windows-125", "cp125"};
    for (const char* prefix : ASCII_BASED)
        if (e.compare(0, std::strlen(prefix), prefix) == 0) return Encoding::ascii_based;
    return Encoding::other;
}

// The game's text for the DAT, one tab deeper than <datafile>.
std::string game_text(const std::string& name, int hardware_type, const std::vector<uint8_t>& chips,
                      const std::vector<ChipPlace>& places) {
    // The chips are placed only when places has one entry per chip.
    const size_t count = chips.size() / CHIP_SIZE;
    const bool placed = places.size() == count;
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* game = doc.NewElement("game");
    doc.InsertEndChild(game);
    game->SetAttribute("name", name.c_str());
    game->InsertNewChildElement("description")->SetText(name.c_str());
    size_t rom_size = placed ? rom_bytes(chips, places).size() : chips.size();
    std::string comment;
    if (const CartType* type = hardware_type >= 0 ? cart_type(hardware_type) : nullptr)
        comment = "VICE hardware type " + std::to_string(hardware_type) + " (" + type->name + "), ";
    // The size in KiB is rounded down by the integer division.
    comment += std::to_string(rom_size / 1024) + " KiB; dumped with Brindle";
    game->InsertNewChildElement("comment")->SetText(comment.c_str());
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes = placed ? placed_bytes(chips, i, places[i])
                                            : std::vector<uint8_t>(chips.begin() + static_cast<long>(i * CHIP_SIZE),
                                                                   chips.begin() + static_cast<long>((i + 1) * CHIP_SIZE));
        char rom_name[48];
        // Bank 3 at $8000 gives "bank 3 at 8000.bin", which read_dat parses with "%4x"; unplaced
        // chips are numbered from 1, and read_dat subtracts 1.
        if (placed) std::snprintf(rom_name, sizeof rom_name, "bank %u at %04X.bin", places[i].bank, places[i].address);
        else std::snprintf(rom_name, sizeof rom_name, "chip %zu.bin", i + 1);
        Checksums sums = checksums_of(bytes);
        tinyxml2::XMLElement* rom = game->InsertNewChildElement("rom");
        rom->SetAttribute("name", rom_name);
        rom->SetAttribute("size", static_cast<unsigned>(bytes.size()));
        rom->SetAttribute("crc", sums.crc32.c_str());
        // sha1 is written only when checksums_of gave one.
        if (!sums.sha1.empty()) rom->SetAttribute("sha1", sums.sha1.c_str());
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // Indented a tab deeper, to sit inside <datafile>.
    std::string text, printed = printer.CStr();
    for (size_t at = 0; at < printed.size();) {
        size_t end = printed.find('\n', at);
        if (end == std::string::npos) end = printed.size();
        // Each printed line gets one more tab; empty lines are dropped.
        if (end > at) text += "\t" + printed.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return text;
}

}  // namespace

bool looks_like_dat(const std::string& text) {
    // After a byte order mark and white space, the text must start with an XML declaration, a
    // <datafile> root or a DOCTYPE.
    std::string start = skip_space(text);
    return start.compare(0, 5, "<?xml") == 0 || start.compare(0, 9, "<datafile") == 0 ||
           start.compare(0, 9, "<!DOCTYPE") == 0;
}

// Every entry yields a DatGame, including one that cannot be used, in which case skipped holds the
// reason.
bool read_dat(const std::string& text, std::vector<DatGame>& games, std::string& reason) {
    DatLayout layout;
    return walk_dat(text, layout, reason, [&](std::string_view entry) {
        tinyxml2::XMLDocument doc;
        DatGame out;
        const tinyxml2::XMLElement* game = parse_entry(entry, doc, out.skipped);
        if (!game) {
            // The start tag of an oversized entry parses without error, so its name can still be
            // reported.
            const tinyxml2::XMLElement* start = doc.Error() ? nullptr : doc.RootElement();
            if (start && start->Attribute("name")) out.name = start->Attribute("name");
            return games.push_back(std::move(out));
        }
        RomPrint& print = out.print;
        print.name = game->Attribute("name") ? game->Attribute("name") : "";
        out.name = print.name;
        if (const tinyxml2::XMLElement* comment = game->FirstChildElement("comment")) {
            const char* found = comment->GetText() ? std::strstr(comment->GetText(), "hardware type ") : nullptr;
            int type = -1;
            if (found && std::sscanf(found, "hardware type %d", &type) == 1) print.hardware_type = type;
        }
        bool all_placed = true;
        std::vector<RomChip> chips;
        uint16_t number = 0;
        // number counts every <rom>, including skipped ones, and serves as the bank when a name
        // gives none.
        for (const tinyxml2::XMLElement* rom = game->FirstChildElement("rom"); rom;
             rom = rom->NextSiblingElement("rom"), ++number) {
            RomChip chip;
            unsigned bank = 0, address = 0, size = 0, chip_number = 0;
            const char* rom_name = rom->Attribute("name") ? rom->Attribute("name") : "";
            // A placed name needs a bank that fits in 16 bits and a valid chip address; the
            // address is kept as its 8 KiB window.
            if (std::sscanf(rom_name, "bank %u at %4x.bin", &bank, &address) == 2 && bank <= 0xFFFF &&
                valid_chip_address(static_cast<int>(address))) {
                chip.bank = static_cast<uint16_t>(bank);
                chip.address = static_cast<uint16_t>(address & 0xE000);
            } else {
                // One ROM without a place makes the whole print unplaced.
                all_placed = false;
                chip.bank = std::sscanf(rom_name, "chip %u.bin", &chip_number) == 1 && chip_number > 0
                                ? static_cast<uint16_t>(chip_number - 1)
                                : number;
            }
            // A ROM with no size, or size 0, is passed over.
            if (rom->QueryUnsignedAttribute("size", &size) != tinyxml2::XML_SUCCESS || size == 0) continue;
            chip.size = size;
            chip.crc32 = lower(rom->Attribute("crc"));
            chip.sha1 = lower(rom->Attribute("sha1"));
            // What goes on is kept as lower-case hex, nothing else.
            const bool crc_bad = !chip.crc32.empty() && !is_hex(chip.crc32, 8);
            // A checksum present but malformed records the reason in skipped and stops reading
            // this entry's ROMs.
            if (crc_bad || (!chip.sha1.empty() && !is_hex(chip.sha1, 40))) {
                out.skipped = std::string("its ROM \"") + rom_name + "\" has a " + (crc_bad ? "crc" : "sha1") +
                              " that is no checksum (" + (crc_bad ? "8" : "40") + " hex digits)";
                break;
            }
            // A ROM with neither checksum adds nothing.
            if (chip.crc32.empty() && chip.sha1.empty()) continue;
            // rom_size counts blank ROMs as well, but only non-blank chips are kept.
            print.rom_size += size;
            if (!is_blank_print(chip)) chips.push_back(chip);
        }
        // A print is placed only when every ROM was placed and at least one chip is kept; an
        // unplaced print drops the type.
        print.placed = all_placed && !chips.empty();
        if (!print.placed) print.hardware_type = -1;
        print.chips = std::move(chips);
        games.push_back(std::move(out));
    });
}

namespace {

// The lock of the DAT at path, waited for while another run holds it;
// false after saying why there is none.
bool lock_dat(const std::string& path, std::unique_ptr<FileLock>& lock) {
    const std::string lock_path = path + ".lock";
    std::string reason;
    bool said = false;
    // Tries every 100 ms; waited reaches 30000 after 300 sleeps, about 30 seconds.
    for (unsigned waited = 0;; waited += 100) {
        LockResult result = try_lock_file(lock_path, lock, &reason);
        if (result == LockResult::locked) return true;
        if (result == LockResult::failed) {
            std::fprintf(stderr, "Could not lock the DAT file \"%s\" (with \"%s\"): %s The dump is not added to it.\n",
                         path.c_str(), lock_path.c_str(), reason.c_str());
            return false;
        }
        if (waited >= LOCK_WAIT_MS) {
            std::fprintf(stderr,
                         "Another program has been writing the DAT file \"%s\" for %u seconds (it holds \"%s\"); the "
                         "dump is not added to it.\n",
                         path.c_str(), LOCK_WAIT_MS / 1000, lock_path.c_str());
            return false;
        }
        // The waiting message is printed only once.
        if (!said) {
            std::printf("Waiting for another run of brindle to finish writing \"%s\"...\n", path.c_str());
            std::fflush(stdout);
            said = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

bool add_to_dat(const std::string& given, const std::string& name, int hardware_type, const std::vector<uint8_t>& chips,
                const std::vector<ChipPlace>& places) {
    // A symbolic link names the DAT: that file is written, the link stays.
    std::error_code error;
    std::string path = given;
    // The link is resolved, so the lock, the temporary file and the replacement all act beside the
    // target and the link is left in place.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(given, error))) {
        std::filesystem::path target = std::filesystem::weakly_canonical(given, error);
        if (error) {
            std::fprintf(stderr, "Could not follow the link \"%s\": %s; the dump is not added to it.\n", given.c_str(),
                         error.message().c_str());
            return false;
        }
        path = target.string();
    }
    std::unique_ptr<FileLock> lock;
    // The lock is held by lock until this function returns.
    if (!lock_dat(path, lock)) return false;
    // Read under the lock: what another run added is in the text.
    std::string text;
    const bool exists = path_exists(path);
    if (exists && !read_regular_file(path, MAX_DAT_SIZE, text)) {
        std::fprintf(stderr, "Could not read the DAT file \"%s\"; the dump is not added to it.\n", path.c_str());
        return false;
    }
    // A read-only DAT is refused before any work is done on it.
    if (exists && !file_writable(path)) {
        std::fprintf(stderr, "The DAT file \"%s\" is read-only; the dump is not added to it.\n", path.c_str());
        return false;
    }
    if (!exists) text = NEW_DAT;
    std::string reason;
    DatLayout layout;
    // Names are unique within a DAT: a second dump of a name gets " (2)".
    std::set<std::string> taken;
    // Only entries that parse add their names; an oversized or malformed entry reserves none.
    bool walked = walk_dat(text, layout, reason, [&](std::string_view entry) {
        tinyxml2::XMLDocument doc;
        std::string why;
        if (const tinyxml2::XMLElement* game = parse_entry(entry, doc, why))
            if (game->Attribute("name")) taken.insert(game->Attribute("name"));
    });
    if (!walked) {
        std::fprintf(stderr, "\"%s\" is %s; the dump is not added to it.\n", path.c_str(), reason.c_str());
        return false;
    }
    const Encoding encoding = encoding_of(layout.encoding);
    if (encoding == Encoding::other) {
        std::fprintf(stderr,
                     "\"%s\" is declared in the encoding \"%s\", which brindle does not write; the dump is not added "
                     "to it.\n",
                     path.c_str(), layout.encoding.c_str());
        return false;
    }
    const std::string base = dat_name(name);
    std::string entry = base;
    // With "Game" and "Game (2)" taken, the new entry is "Game (3)".
    for (int n = 2; taken.count(entry); ++n) entry = base + " (" + std::to_string(n) + ")";
    // The entry goes in before the <datafile>'s end tag, every byte around
    // it as it was.
    std::string game = game_text(entry, hardware_type, chips, places);
    // In an ASCII-based encoding, characters beyond ASCII go in as character references; every
    // other byte of the file stays as it was.
    text.insert(layout.close, encoding == Encoding::utf8 ? game : ascii_text(game));
    DatLayout check;
    // The new text must walk and hold exactly one more entry, otherwise nothing is written.
    if (!walk_dat(text, check, reason, [](std::string_view) {}) || check.entries != layout.entries + 1) {
        std::fprintf(stderr, "The DAT \"%s\" would not read back (%s); it is left as it was.\n", path.c_str(),
                     reason.empty() ? "its entries" : reason.c_str());  // never expected; never written
        return false;
    }
    // Under the lock, a temporary file there is one a stopped run left.
    const std::string temp = path + ".tmp";
    // While the lock is held no other run writes this name, so an old temporary file here can be
    // removed.
    remove_file(temp);
    std::unique_ptr<NewFile> file;
    if (create_new_file(temp, file, &reason) != CreateResult::created) {
        std::fprintf(stderr, "Could not write \"%s\": %s\n", temp.c_str(), reason.c_str());
        return false;
    }
    // From here on, an interrupt removes the temporary file; keep_on_interrupt ends that once the
    // replacement has been tried.
    remove_on_interrupt(temp);
    bool written = file->append(text.data(), text.size());
    if (!written) reason = last_system_error();
    // The file is closed before its permissions are copied and it replaces the DAT.
    file.reset();
    // A new DAT keeps the permissions create_new_file gave it; an existing one passes its own on
    // to the replacement.
    if (written && exists && !copy_permissions(path, temp)) {
        written = false;
        reason = last_system_error();
    }
    bool placed = written && replace_file(temp, path, reason);
    keep_on_interrupt(temp);
    // On failure the temporary file is removed and the DAT is left as it was.
    if (!placed) {
        remove_file(temp);
        std::fprintf(stderr, "Could not write \"%s\": %s\n", path.c_str(), reason.c_str());
        return false;
    }
    // The message names the path as given, the link when there is one.
    std::printf("Added \"%s\" to the DAT file \"%s\".\n", entry.c_str(), given.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace brindle
