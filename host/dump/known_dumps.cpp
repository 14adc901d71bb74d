/*
 * Loads lists of known cartridge dumps in a software-list format and matches a dump against them
 * by checksums alone. Each list is indexed by ROM size, so only cartridges of the dump's exact
 * size are compared, and each listed chip is checked at every offset it occupies. When no
 * cartridge matches whole, the nearest three are kept, and each of their differing chips is
 * searched for a single byte that would explain the difference. print_known prints the verdict,
 * report_listed copies its lines into the report, and listed_as_images recasts listed cartridges
 * as a Collection of images.
 */
#include "known_dumps.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "cart_types.h"
#include "checksum.h"
#include "dump.h"
#include "dump_report.h"
#include "platform.h"

namespace brindle {

namespace {

// A list file is read only up to this many bytes.
constexpr size_t MAX_LIST_SIZE = 64u << 20;
// Nearest cartridges shown when none matches whole.
constexpr size_t NEAREST = 3;
const char LIST_FILE[] = "c64_cart.xml";

// Example: 16384 gives "16 KiB", and 1000 gives "1000 bytes".
std::string size_text(uint32_t bytes) {
    return bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " bytes";
}

std::string type_text(int hardware_type) {
    // A negative type is never looked up, and a number with no entry in the table shows without a
    // name.
    const CartType* type = hardware_type >= 0 ? cart_type(hardware_type) : nullptr;
    if (type) return "type " + std::to_string(hardware_type) + " (" + type->name + ")";
    return "type " + std::to_string(hardware_type);
}

// The listed cartridge's hardware, for a sentence.
std::string hardware_text(const ListedCartridge& cart) {
    // A negative hardware type means the list's slot has no VICE type, so the slot's name is shown
    // instead.
    if (cart.hardware_type >= 0) return type_text(cart.hardware_type);
    return "MAME's hardware \"" + cart.slot + "\", which VICE has no type of";
}

// Where a chip lies in its area: 'chip "name" (ROML $0000-$3FFF)'.
std::string chip_text(const ListedChip& chip) {
    std::string area = chip.area;
    for (char& c : area) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    char where[48];
    // The range is the chip's offset within its area: offset 0 with size 0x4000 shows $0000-$3FFF.
    std::snprintf(where, sizeof where, "%s $%04X-$%04X", area.c_str(), chip.offset, chip.offset + chip.size - 1);
    return "chip \"" + chip.name + "\" (" + where + ")";
}

// The checksums of the dump's bytes at each place, each worked out once.
class Slices {
public:
    explicit Slices(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // A chip listed at several offsets is equal only when every copy is; a copy reaching past the
    // dump's end fails. It compares by SHA-1 when the list gives one, and by CRC32 otherwise.
    bool equal(const ListedChip& chip) {
        for (uint32_t at : chip.at) {
            // Widening to 64 bits keeps at + size from wrapping.
            if (at + static_cast<uint64_t>(chip.size) > bytes_.size()) return false;
            const Checksums& sums = of(at, chip.size);
            if (chip.sha1.empty() ? sums.crc32 != chip.crc32 : sums.sha1 != chip.sha1) return false;
        }
        return true;
    }

private:
    // Sums are cached by offset and size, so a chip shared by many listed cartridges of the same
    // size is summed once.
    const Checksums& of(uint32_t at, uint32_t size) {
        auto key = std::make_pair(at, size);
        auto found = sums_.find(key);
        if (found != sums_.end()) return found->second;
        auto begin = bytes_.begin() + at;
        return sums_[key] = checksums_of(std::vector<uint8_t>(begin, begin + size));
    }
    // This refers to the caller's bytes, which must outlive the object.
    const std::vector<uint8_t>& bytes_;
    std::map<std::pair<uint32_t, uint32_t>, Checksums> sums_;
};

}  // namespace

// Paths are tried in this order: the system's MAME hash directory (not on Windows), the share
// directory above the executable, then a known directory beside it.
std::vector<std::string> known_list_paths() {
    std::vector<std::string> paths;
#ifndef _WIN32
    paths.push_back("/usr/share/games/mame/hash/" + std::string(LIST_FILE));
#endif
    const std::string exe = executable_dir();
    if (!exe.empty()) {
        paths.push_back(exe + "/../share/brindle/known/" + LIST_FILE);
        paths.push_back(exe + "/known/" + LIST_FILE);
    }
    return paths;
}

bool is_software_list_file(const std::string& path) {
    std::string head;
    // The prologue (a declaration, a doctype, a licence comment) comes first.
    return read_regular_file(path, 4096, head) && looks_like_software_list(head);
}

bool load_known_dumps(const std::string& path, KnownDumps& known, std::string& reason) {
    std::string text;
    if (!read_regular_file(path, MAX_LIST_SIZE, text)) {
        reason = "it cannot be read";
        return false;
    }
    // known is cleared before parsing, so nothing from an earlier load survives.
    known = KnownDumps{};
    known.path = path;
    if (!read_software_list(text, known.list, reason)) return false;
    // by_size maps a ROM size to the indexes of the cartridges of that size, which is what
    // match_known looks up.
    for (size_t i = 0; i < known.list.cartridges.size(); ++i)
        known.by_size[known.list.cartridges[i].size].push_back(i);
    return true;
}

// The first existing path that loads wins; paths that exist but fail to load are named in the
// message, while missing paths are not.
bool load_default_known_dumps(KnownDumps& known) {
    std::string tried;
    for (const std::string& path : known_list_paths()) {
        if (!path_exists(path)) continue;
        std::string reason;
        if (load_known_dumps(path, known, reason)) return true;
        tried += "; \"" + path + "\" is " + reason;
    }
    std::printf("The list of known dumps (%s) was not found%s: the dump is not matched against it.\n", LIST_FILE,
                tried.c_str());
    std::fflush(stdout);
    return false;
}

// A differing chip the list marks as good spoils a whole match, but other statuses do not; at
// least one chip must be equal, and never-dumped chips count for neither side.
bool ListedMatch::whole() const {
    for (const ListedChip* chip : differing)
        if (chip->status == ListedChip::Status::good) return false;
    return !equal.empty();
}

// Each same-size cartridge's chips are sorted into equal, differing and never dumped. Whole
// matches return at once, and near ones are kept only when they share the dump's type or, for a
// negative (unknown) type, share at least one equal chip.
KnownVerdict match_known(const std::vector<const KnownDumps*>& lists, int hardware_type,
                         const std::vector<uint8_t>& chips) {
    KnownVerdict verdict;
    verdict.size = static_cast<uint32_t>(chips.size());
    verdict.hardware_type = hardware_type;
    Slices slices(chips);
    std::vector<ListedMatch> near;
    for (const KnownDumps* known : lists) {
        auto same_size = known->by_size.find(verdict.size);
        if (same_size == known->by_size.end()) continue;
        for (size_t index : same_size->second) {
            ListedMatch m;
            m.cart = &known->list.cartridges[index];
            for (const ListedChip& chip : m.cart->chips) {
                if (chip.status == ListedChip::Status::no_dump) m.never_dumped.push_back(&chip);
                else (slices.equal(chip) ? m.equal : m.differing).push_back(&chip);
            }
            // Of a dump whose type is unknown, only those that share a chip
            // with it are near.
            if (m.whole()) verdict.whole.push_back(std::move(m));
            else if (hardware_type < 0 ? !m.equal.empty() : m.cart->hardware_type == hardware_type)
                near.push_back(std::move(m));
        }
    }
    // The whole matches of the dump's own type first.
    std::stable_sort(verdict.whole.begin(), verdict.whole.end(), [&](const ListedMatch& a, const ListedMatch& b) {
        // true ranks above false, so matches of the dump's own type sort first, and stable_sort
        // keeps list order within each group.
        return (a.cart->hardware_type == hardware_type) > (b.cart->hardware_type == hardware_type);
    });
    if (!verdict.whole.empty()) return verdict;
    // Most equal chips first, then fewest differing. Example: 3 equal and 1 differing ranks above
    // 3 equal and 2 differing, and below 4 equal.
    std::stable_sort(near.begin(), near.end(), [](const ListedMatch& a, const ListedMatch& b) {
        return a.equal.size() > b.equal.size() ||
               (a.equal.size() == b.equal.size() && a.differing.size() < b.differing.size());
    });
    // Only the top NEAREST (3) are kept and searched for one-byte differences.
    if (near.size() > NEAREST) near.resize(NEAREST);
    // The list holds no bytes, but its checksums can still tell one byte
    // that differs.
    for (ListedMatch& m : near)
        for (const ListedChip* chip : m.differing) {
            ListedMatch::OneByte one;
            // Only the chip's first listed offset is searched.
            const uint32_t at = chip->at.front();
            // A chip reaching past the dump leaves one.found false but is still pushed, so
            // one_byte stays index for index with differing.
            if (at + static_cast<uint64_t>(chip->size) <= chips.size()) {
                std::vector<uint8_t> bytes(chips.begin() + at, chips.begin() + at + chip->size);
                one.found = one_byte_apart(bytes, chip->crc32, chip->sha1, one.at, one.listed);
                one.read = one.found ? bytes[one.at] : 0;
            }
            m.one_byte.push_back(one);
        }
    verdict.nearest = std::move(near);
    return verdict;
}

// Example: year "1983" and a publisher give "Title" (1983, Publisher), followed by the list and
// its entry name in quotes.
std::string listed_title(const ListedCartridge& cart) {
    std::string facts = cart.year;
    if (!cart.publisher.empty()) facts += (facts.empty() ? "" : ", ") + cart.publisher;
    return "\"" + cart.title + "\"" + (facts.empty() ? "" : " (" + facts + ")") + ", " + cart.list + " \"" + cart.name + "\"";
}

std::vector<std::string> print_known(const KnownVerdict& verdict, bool verified) {
    std::vector<std::string> lines;
    // Each line is printed and also collected, so report_listed can record the same text.
    auto say = [&](const std::string& line) {
        std::puts(line.c_str());
        lines.push_back(line);
    };
    for (const ListedMatch& m : verdict.whole) {
        std::string line = "Known dump: " + listed_title(*m.cart);
        // A whole match of another type is still reported, naming both types; when the dump's type
        // is unknown, no such note is added.
        if (verdict.hardware_type >= 0 && m.cart->hardware_type != verdict.hardware_type)
            line += ": the same ROM, but the list gives it " + hardware_text(*m.cart) + ", the dump " +
                    type_text(verdict.hardware_type);
        say(line + ".");
        for (const ListedChip* chip : m.equal)
            if (chip->status == ListedChip::Status::bad_dump)
                say("   The list marks its " + chip_text(*chip) +
                    " as a bad dump, and this dump holds the same bytes: both may come from a faulty chip.");
        // A chip differing in a whole match is never one marked good, since whole() refuses those.
        for (const ListedChip* chip : m.differing)
            say("   Its " + chip_text(*chip) +
                " differs, which the list marks as a bad dump: this dump may be the good one.");
        for (const ListedChip* chip : m.never_dumped)
            say("   The list has no dump of its " + chip_text(*chip) + ": this dump may be the first.");
    }
    if (!verdict.whole.empty()) {
        std::fflush(stdout);
        return lines;
    }
    // of names the size shared by every cartridge compared, preceded by the type when it is known.
    const std::string of = (verdict.hardware_type >= 0 ? type_text(verdict.hardware_type) + ", " : std::string()) +
                           size_text(verdict.size);
    if (verdict.nearest.empty()) {
        say(verdict.hardware_type >= 0
                ? "Not a known dump: the lists of known dumps hold no cartridge of " + of + "."
                : "Not a known dump: no cartridge of " + of + " in the lists of known dumps shares a chip with it.");
        std::fflush(stdout);
        return lines;
    }
    say("Not a known dump. The nearest of " + of + " in the lists of known dumps:");
    for (const ListedMatch& m : verdict.nearest) {
        const size_t total = m.equal.size() + m.differing.size();
        std::string line = "   " + listed_title(*m.cart) + ": " + std::to_string(m.equal.size()) + " of " +
                           std::to_string(total) + " chip" + (total == 1 ? "" : "s") + " equal";
        // one_byte runs in step with differing, so index i holds the one-byte search for the same
        // chip.
        for (size_t i = 0; i < m.differing.size(); ++i) {
            line += "; " + chip_text(*m.differing[i]) + " differs";
            if (m.differing[i]->status == ListedChip::Status::bad_dump) line += " (the list marks it a bad dump)";
            const ListedMatch::OneByte& one = m.one_byte[i];
            if (!one.found) continue;
            char where[64];
            std::snprintf(where, sizeof where, " in 1 byte, at $%04zX: read $%02X, listed $%02X", one.at, one.read,
                          one.listed);
            line += where;
        }
        say(line);
    }
    const ListedMatch& first = verdict.nearest.front();
    // The advice rests on the nearest cartridge alone: every differing chip of it must be exactly
    // one byte apart, and a cartridge with no differing chip never counts as one byte apart.
    const bool one_byte = !first.one_byte.empty() && std::all_of(first.one_byte.begin(), first.one_byte.end(),
                                                                 [](const ListedMatch::OneByte& o) { return o.found; });
    if (one_byte)
        say(verified ? "The dump was read with -r, and the byte read the same each time: the chip may have lost a bit "
                       "(or the list's dump has one wrong)."
                     : "One byte that differs points to a bad read: clean the cartridge's contacts and dump again "
                       "with -r.");
    else
        say(verified ? "The dump was read with -r, each byte the same in two reads at least: a chip that differs is "
                       "another revision, perhaps not preserved yet."
                     : "The list holds checksums, not bytes: dump again with -r. A chip that reads the same each time "
                       "and still differs is another revision, perhaps not preserved yet; one that changes is a bad "
                       "read: clean the contacts.");
    std::fflush(stdout);
    return lines;
}

void report_listed(const std::vector<const KnownDumps*>& lists, int hardware_type, const std::vector<uint8_t>& chips,
                   bool verified, DumpRecord& record) {
    if (lists.empty()) return;
    KnownVerdict verdict = match_known(lists, hardware_type, chips);
    for (std::string line : print_known(verdict, verified)) {
        // Leading spaces and the 12-character "Known dump: " prefix are cut, so each recorded fact
        // is just the line's message.
        line.erase(0, line.find_first_not_of(' '));
        if (line.compare(0, 12, "Known dump: ") == 0) line.erase(0, 12);
        record.add("Known dump", line);
    }
    // record.known takes the first whole match the dump's type allows; match_known's sort puts the
    // matches of the dump's own type first.
    for (const ListedMatch& m : verdict.whole)
        if (!record.known && (hardware_type < 0 || m.cart->hardware_type == hardware_type)) record.known = m.cart;
}

// A path that looks like a software list is loaded here; any other path is handed back in paths.
// The default list is loaded after the given ones but placed at the front, so it is matched first.
void load_known_lists(std::vector<std::string>& paths, std::list<KnownDumps>& lists, DumpSettings& settings) {
    std::vector<std::string> others;
    for (const std::string& path : paths) {
        KnownDumps list;
        std::string why;
        if (!is_software_list_file(path)) {
            others.push_back(path);
        } else if (load_known_dumps(path, list, why)) {
            for (const auto& [name, reason] : list.list.skipped)
                std::fprintf(stderr, "Skipped \"%s: %s\": %s.\n", path.c_str(), name.c_str(), reason.c_str());
            std::printf("Known dumps: %zu cartridge%s in \"%s\"", list.list.cartridges.size(),
                        list.list.cartridges.size() == 1 ? "" : "s", path.c_str());
            if (!list.list.skipped.empty()) std::printf("; %zu skipped", list.list.skipped.size());
            std::puts(".");
            std::fflush(stdout);
            lists.push_back(std::move(list));
        } else {
            std::fprintf(stderr, "Skipped \"%s\": %s.\n", path.c_str(), why.c_str());
        }
    }
    paths = std::move(others);
    // std::list keeps each element in place, so the pointers stored in settings.listed stay valid
    // for as long as lists lives; the slot is popped again when no default list loads.
    lists.emplace_front();
    if (!load_default_known_dumps(lists.front())) {
        lists.pop_front();
        if (settings.record) settings.record->add("Known dumps list", "not found");
    }
    for (const KnownDumps& list : lists) {
        settings.listed.push_back(&list);
        if (settings.record)
            settings.record->add("Known dumps list", list.path + " (" + std::to_string(list.list.cartridges.size()) +
                                                         " cartridges, " + std::to_string(list.list.skipped.size()) +
                                                         " skipped)");
    }
}

// Only cartridges with a VICE type become images, and only their good chips at offset 0 of at most
// 8 KiB. romh goes at $E000 when game is 0 and exrom is 1, and at $A000 otherwise; a cartridge
// left with no chip is dropped.
Collection listed_as_images(const std::vector<const KnownDumps*>& lists) {
    Collection images;
    for (const KnownDumps* known : lists)
        for (const ListedCartridge& cart : known->list.cartridges) {
            if (cart.hardware_type < 0) continue;
            KnownEntry entry{"the list " + cart.list, "\"" + cart.title + "\" (" + cart.name + ")", true, {}};
            entry.print.hardware_type = cart.hardware_type;
            entry.print.name = cart.title;
            entry.print.rom_size = cart.size;
            for (const ListedChip& chip : cart.chips) {
                if (chip.offset != 0 || chip.size > 0x2000 || chip.status != ListedChip::Status::good) continue;
                RomChip c;
                c.size = chip.size;
                c.crc32 = chip.crc32;
                c.sha1 = chip.sha1;
                if (chip.area == "roml") c.address = 0x8000;
                else if (chip.area == "romh") c.address = cart.game == 0 && cart.exrom == 1 ? 0xE000 : 0xA000;
                else continue;
                entry.print.chips.push_back(std::move(c));
            }
            if (!entry.print.chips.empty()) images.images.push_back(std::move(entry));
        }
    return images;
}

}  // namespace brindle
