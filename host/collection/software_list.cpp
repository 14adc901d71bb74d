/*
 * Reads a software list's XML through tinyxml2 into cartridges whose ROM chips can be matched.
 * read_software_list checks that the root is <softwarelist>, then takes each <software> entry's
 * first part with the c64_cart interface, its slot/game/exrom features, and a hardware type from
 * the slot_types table. read_chips then lays the part's ROM data areas one after another, in roml,
 * romh, rom order, each starting at a multiple of CHIP_READ, and records every position where each
 * chip appears. An entry that cannot be used goes into skipped with its name and reason, while the
 * rest of the list is still read.
 */
#include "software_list.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <tinyxml2.h>

namespace brindle {

namespace {

// 8 KiB; data areas are laid out, and small areas repeated, in steps of this size.
constexpr uint32_t CHIP_READ = 0x2000;  // what the board reads of a chip at once
// The areas of a cartridge's ROM, in the order the board reads them.
const char* const ROM_AREAS[] = {"roml", "romh", "rom"};

// A missing attribute reads as an empty string.
std::string text_of(const char* text) { return text ? text : ""; }

std::string child_text(const tinyxml2::XMLElement* parent, const char* name) {
    const tinyxml2::XMLElement* child = parent->FirstChildElement(name);
    // A missing or empty child element reads as an empty string.
    return child && child->GetText() ? child->GetText() : "";
}

std::string lower(const char* text) {
    std::string s = text_of(text);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A number as the list writes it: "0x4000" or decimal. False for none.
bool number(const char* text, uint32_t& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // Base 0 reads "0x4000" as hex and "16384" as decimal, and also reads a leading 0 as octal
    // ("010" is 8). Trailing characters such as "16k" are refused.
    unsigned long v = std::strtoul(text, &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool is_rom_area(const char* name) {
    for (const char* area : ROM_AREAS)
        if (std::strcmp(area, name) == 0) return true;
    return false;
}

// The cartridge's ROM chips from its part: false with the reason it has
// none brindle can match.
bool read_chips(const tinyxml2::XMLElement* part, ListedCartridge& cart, std::string& reason) {
    std::string elsewhere;  // data areas with ROMs that the board does not read
    // Where the next ROM area starts in the cartridge's laid-out ROM.
    uint32_t base = 0;
    // The outer loop runs over area names and the inner loop over every dataarea, so areas are
    // placed in ROM_AREAS order whatever their order in the file: a romh listed before roml still
    // lands after it.
    for (const char* area_name : ROM_AREAS) {
        for (const tinyxml2::XMLElement* area = part->FirstChildElement("dataarea"); area;
             area = area->NextSiblingElement("dataarea")) {
            const char* name = area->Attribute("name");
            if (!name) continue;
            if (!is_rom_area(name)) {
                // Other areas are noted only on the first pass, so each is named once, and only
                // when their first ROM has a CRC.
                if (area_name == ROM_AREAS[0] && area->FirstChildElement("rom") &&
                    area->FirstChildElement("rom")->Attribute("crc"))
                    elsewhere += (elsewhere.empty() ? "" : ", ") + std::string(name);
                continue;
            }
            // ROM areas other than the current name wait for their own pass.
            if (std::strcmp(name, area_name) != 0) continue;
            uint32_t area_size = 0;
            if (!number(area->Attribute("size"), area_size) || area_size == 0) {
                reason = std::string("its data area ") + name + " has no size";
                return false;
            }
            // Reset for each area, so "reload" can only repeat a chip from the same area.
            ListedChip* last = nullptr;
            for (const tinyxml2::XMLElement* rom = area->FirstChildElement("rom"); rom;
                 rom = rom->NextSiblingElement("rom")) {
                uint32_t size = 0, offset = 0;
                if (!number(rom->Attribute("size"), size) || size == 0) {
                    reason = "a ROM in " + std::string(name) + " has no size";
                    return false;
                }
                if (rom->Attribute("offset") && !number(rom->Attribute("offset"), offset)) {
                    reason = "a ROM in " + std::string(name) + " has an offset that is no number";
                    return false;
                }
                // Summed in 64 bits so a huge offset cannot wrap around. For example, offset
                // 0x1000 with size 0x2000 in an area of 0x2000 is refused.
                if (offset + static_cast<uint64_t>(size) > area_size) {
                    reason = "a ROM lies beyond the end of its data area " + std::string(name);
                    return false;
                }
                const std::string flag = text_of(rom->Attribute("loadflag"));
                // A reload adds another position to the previous chip and requires the same size.
                if (flag == "reload") {  // the chip before, again
                    if (!last || last->size != size) {
                        reason = "a ROM loaded again with no ROM of its size before it";
                        return false;
                    }
                    last->at.push_back(base + offset);
                    continue;
                }
                if (!flag.empty()) {
                    reason = "a ROM loaded as \"" + flag + "\", which brindle does not match";
                    return false;
                }
                ListedChip chip;
                chip.name = text_of(rom->Attribute("name"));
                chip.area = name;
                chip.offset = offset;
                chip.size = size;
                chip.at.push_back(base + offset);
                chip.crc32 = lower(rom->Attribute("crc"));
                chip.sha1 = lower(rom->Attribute("sha1"));
                const std::string status = text_of(rom->Attribute("status"));
                chip.status = status == "nodump"    ? ListedChip::Status::no_dump
                              : status == "baddump" ? ListedChip::Status::bad_dump
                                                    : ListedChip::Status::good;
                // Only chips marked nodump may lack both checksums.
                if (chip.status != ListedChip::Status::no_dump && chip.crc32.empty() && chip.sha1.empty()) {
                    reason = "its ROM \"" + chip.name + "\" has no checksum";
                    return false;
                }
                cart.chips.push_back(std::move(chip));
                // push_back may move the elements, so last is reset to the new back after each
                // push.
                last = &cart.chips.back();
            }
            // An area smaller than the board's read shows its chips again
            // and again within it, as the cartridge leaves address lines out.
            if (area_size < CHIP_READ)
                for (ListedChip& chip : cart.chips) {
                    if (chip.area != name) continue;
                    for (uint32_t again = chip.offset + area_size; again + chip.size <= CHIP_READ; again += area_size)
                        chip.at.push_back(base + again);
                }
            // Rounds up to a multiple of CHIP_READ: a 0x1000 area moves base by 0x2000, and a
            // 0x4000 area by 0x4000.
            base += (area_size + CHIP_READ - 1) / CHIP_READ * CHIP_READ;
        }
    }
    // The cartridge's laid-out size, with every area rounded up.
    cart.size = base;
    bool dumped = false;
    for (const ListedChip& chip : cart.chips) dumped = dumped || chip.status != ListedChip::Status::no_dump;
    // The entry is usable when at least one chip was dumped.
    if (dumped) return true;
    // The reason is chosen in order: chips that are all nodump, then ROMs only in unread areas,
    // then no ROM at all.
    if (!cart.chips.empty()) reason = "its ROMs were never dumped (nodump)";
    else if (!elsewhere.empty()) reason = "its ROMs are in data areas the board does not read as ROML or ROMH (" + elsewhere + ")";
    else reason = "it lists no ROM" + (cart.slot.empty() ? std::string() : " (hardware " + cart.slot + ")");
    return false;
}

}  // namespace

const std::vector<SlotType>& slot_types() {
    // MAME's slot names (its C64 expansion port's cartridges, supported and
    // not) and VICE's hardware type numbers (cartconv's table, VICE 3.7).
    static const std::vector<SlotType> table = {
        {"ar2", 50},           {"ar3", 35},           {"ar4", 30},
        {"ar4x", 1},           {"action_replay", 1},  {"atomic_power", 9},
        {"capture2", 34},      {"comal80", 21},       {"dela_ep256", 26},
        {"dinamic", 17},       {"easycalcres", 59},   {"easyflash", 32},
        {"ep64", 24},          {"ep7x8", 25},         {"epyxfastload", 10},
        {"exos", 44},          {"expert", 6},         {"final", 13},
        {"final3", 3},         {"final_plus", 29},    {"freeze_frame", 45},
        {"freeze_machine", 46}, {"fun_play", 7},      {"game_killer", 42},
        {"ide64", 39},         {"ieee488", 41},       {"kcs_power_cartridge", 2},
        {"kingsoft", 54},      {"mach5", 51},         {"magic_desk", 19},
        {"magic_formel", 14},  {"magic_voice", 49},   {"mikroasm", 28},
        {"mmc64", 37},         {"mmc_replay", 38},    {"ocean", 5},
        {"pagefox", 53},       {"prophet64", 43},     {"retro_replay", 36},
        {"rex", 12},           {"rex_ep256", 27},     {"ross", 23},
        {"silverrock", 55},    {"simons_basic", 4},   {"snapshot", 47},
        {"stardos", 31},       {"structured_basic", 22}, {"super_explode", 48},
        {"super_games", 8},    {"supersnap4", 40},    {"supersnap5", 20},
        {"system3", 15},       {"warp_speed", 16},    {"westermann", 11},
        {"zaxxon", 18},
        // Hardware VICE has no type of.
        {"bi80", -1},          {"btx", -1},           {"c64link", -1},
        {"c64link2", -1},      {"chameleon", -1},     {"codebuster", -1},
        {"computapix_ieee488", -1}, {"cpm", -1},      {"cs64", -1},
        {"fcc", -1},           {"final_proto", -1},   {"flash8", -1},
        {"freeze_frame4", -1}, {"goliath", -1},       {"grappler", -1},
        {"hobbi_elektronika", -1}, {"ltkernal", -1},  {"midipp", -1},
        {"midisci", -1},       {"moogsp", -1},        {"msd_ieee488", -1},
        {"multiscreen", -1},   {"music64", -1},       {"mw203", -1},
        {"partner", -1},       {"ps64", -1},          {"quickbyte2", -1},
        {"ramlink", -1},       {"samson", -1},        {"sfxse", -1},
        {"speedsaver_c000", -1}, {"speedsaver_combi", -1}, {"stack_ieee488", -1},
        {"supercpu", -1},      {"supersnap3", -1},    {"sw8k", -1},
        {"tdos", -1},          {"technofor_ieee488", -1}, {"turbo_master", -1},
        {"video_mate", -1},    {"vizastar", -1},      {"vizawrite", -1},
        {"xl80", -1},          {"z80videopak", -1},
    };
    // Built once, on the first call, and shared by every caller.
    return table;
}

int type_of_slot(const std::string& slot) {
    // An empty slot gives type 0. A slot not in the table gives -1, the same as listed hardware
    // that has no type.
    if (slot.empty()) return 0;
    for (const SlotType& row : slot_types())
        if (slot == row.slot) return row.type;
    return -1;
}

bool looks_like_software_list(const std::string& text) {
    // The root element's name, past the prologue (declaration, doctype,
    // comments).
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        if (text.compare(at, 2, "<?") == 0 || text.compare(at, 2, "<!") == 0) {
            // Comments are skipped to their "-->". Declarations and doctypes are skipped to their
            // first '>'.
            at = text.compare(at, 4, "<!--") == 0 ? text.find("-->", at) : text.find('>', at);
            if (at == std::string::npos) return false;
            continue;
        }
        // Only the first element counts; the text must start an element named softwarelist.
        return text.compare(at, 13, "<softwarelist") == 0;
    }
    return false;
}

bool read_software_list(const std::string& text, SoftwareList& list, std::string& reason) {
    tinyxml2::XMLDocument doc;
    // The text is parsed with its length. A parse error reports tinyxml2's line number.
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        reason = "not well-formed XML (line " + std::to_string(doc.ErrorLineNum()) + ")";
        return false;
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root || std::strcmp(root->Name(), "softwarelist") != 0) {
        reason = "an XML file whose root is not <softwarelist>";
        return false;
    }
    list.name = text_of(root->Attribute("name"));
    list.description = text_of(root->Attribute("description"));
    for (const tinyxml2::XMLElement* software = root->FirstChildElement("software"); software;
         software = software->NextSiblingElement("software")) {
        ListedCartridge cart;
        cart.list = list.name;
        cart.name = text_of(software->Attribute("name"));
        cart.cloneof = text_of(software->Attribute("cloneof"));
        cart.title = child_text(software, "description");
        cart.year = child_text(software, "year");
        cart.publisher = child_text(software, "publisher");
        const tinyxml2::XMLElement* part = software->FirstChildElement("part");
        while (part && text_of(part->Attribute("interface")) != "c64_cart") part = part->NextSiblingElement("part");
        if (!part) {
            list.skipped.emplace_back(cart.name, "no C64 cartridge part");
            continue;
        }
        for (const tinyxml2::XMLElement* feature = part->FirstChildElement("feature"); feature;
             feature = feature->NextSiblingElement("feature")) {
            const std::string name = text_of(feature->Attribute("name")), value = text_of(feature->Attribute("value"));
            // slot and slot_unsupported both set the slot, and the later feature wins. game and
            // exrom change only for the values "0" or "1".
            if (name == "slot" || name == "slot_unsupported") cart.slot = value;
            else if (name == "game" && (value == "0" || value == "1")) cart.game = value == "1";
            else if (name == "exrom" && (value == "0" || value == "1")) cart.exrom = value == "1";
        }
        cart.hardware_type = type_of_slot(cart.slot);
        std::string why;
        // A failure here skips only this entry, so the list is still read, even if every entry
        // ends up skipped.
        if (!read_chips(part, cart, why)) {
            list.skipped.emplace_back(cart.name, why);
            continue;
        }
        list.cartridges.push_back(std::move(cart));
    }
    return true;
}

}  // namespace brindle
