#include "dat_file.h"

#include <cstdio>
#include <cstring>
#include <set>

#include <tinyxml2.h>

#include "cart_types.h"
#include "checksum.h"
#include "crt_image.h"
#include "platform.h"

namespace brindle {

namespace {

constexpr size_t MAX_DAT_SIZE = 256u << 20;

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

std::string skip_space(const std::string& text) {
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(at, 64);
}

std::string lower(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The game's text for the DAT, one tab deeper than <datafile>.
std::string game_text(const std::string& name, int hardware_type, const std::vector<uint8_t>& chips,
                      const std::vector<ChipPlace>& places) {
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
    comment += std::to_string(rom_size / 1024) + " KiB; dumped with Brindle";
    game->InsertNewChildElement("comment")->SetText(comment.c_str());
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes = placed ? placed_bytes(chips, i, places[i])
                                            : std::vector<uint8_t>(chips.begin() + static_cast<long>(i * CHIP_SIZE),
                                                                   chips.begin() + static_cast<long>((i + 1) * CHIP_SIZE));
        char rom_name[48];
        if (placed) std::snprintf(rom_name, sizeof rom_name, "bank %u at %04X.bin", places[i].bank, places[i].address);
        else std::snprintf(rom_name, sizeof rom_name, "chip %zu.bin", i + 1);
        Checksums sums = checksums_of(bytes);
        tinyxml2::XMLElement* rom = game->InsertNewChildElement("rom");
        rom->SetAttribute("name", rom_name);
        rom->SetAttribute("size", static_cast<unsigned>(bytes.size()));
        rom->SetAttribute("crc", sums.crc32.c_str());
        if (!sums.sha1.empty()) rom->SetAttribute("sha1", sums.sha1.c_str());
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // Indented a tab deeper, to sit inside <datafile>.
    std::string text, printed = printer.CStr();
    for (size_t at = 0; at < printed.size();) {
        size_t end = printed.find('\n', at);
        if (end == std::string::npos) end = printed.size();
        if (end > at) text += "\t" + printed.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return text;
}

bool parse_dat(const std::string& text, tinyxml2::XMLDocument& doc, std::string& reason) {
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        reason = std::string("not well-formed XML (line ") + std::to_string(doc.ErrorLineNum()) + ")";
        return false;
    }
    if (!doc.RootElement() || std::strcmp(doc.RootElement()->Name(), "datafile") != 0) {
        reason = "an XML file whose root is not <datafile>";
        return false;
    }
    return true;
}

}  // namespace

bool looks_like_dat(const std::string& text) {
    std::string start = skip_space(text);
    return start.compare(0, 5, "<?xml") == 0 || start.compare(0, 9, "<datafile") == 0 ||
           start.compare(0, 9, "<!DOCTYPE") == 0;
}

bool read_dat(const std::string& text, std::vector<std::pair<std::string, RomPrint>>& games, std::string& reason) {
    tinyxml2::XMLDocument doc;
    if (!parse_dat(text, doc, reason)) return false;
    for (const tinyxml2::XMLElement* game = doc.RootElement()->FirstChildElement(); game;
         game = game->NextSiblingElement()) {
        if (std::strcmp(game->Name(), "game") != 0 && std::strcmp(game->Name(), "machine") != 0) continue;
        RomPrint print;
        print.name = game->Attribute("name") ? game->Attribute("name") : "";
        if (const tinyxml2::XMLElement* comment = game->FirstChildElement("comment")) {
            const char* found = comment->GetText() ? std::strstr(comment->GetText(), "hardware type ") : nullptr;
            int type = -1;
            if (found && std::sscanf(found, "hardware type %d", &type) == 1) print.hardware_type = type;
        }
        bool all_placed = true;
        std::vector<RomChip> chips;
        uint16_t number = 0;
        for (const tinyxml2::XMLElement* rom = game->FirstChildElement("rom"); rom;
             rom = rom->NextSiblingElement("rom"), ++number) {
            RomChip chip;
            unsigned bank = 0, address = 0, size = 0, chip_number = 0;
            const char* rom_name = rom->Attribute("name") ? rom->Attribute("name") : "";
            if (std::sscanf(rom_name, "bank %u at %4x.bin", &bank, &address) == 2 && bank <= 0xFFFF &&
                valid_chip_address(static_cast<int>(address))) {
                chip.bank = static_cast<uint16_t>(bank);
                chip.address = static_cast<uint16_t>(address & 0xE000);
            } else {
                all_placed = false;
                chip.bank = std::sscanf(rom_name, "chip %u.bin", &chip_number) == 1 && chip_number > 0
                                ? static_cast<uint16_t>(chip_number - 1)
                                : number;
            }
            if (rom->QueryUnsignedAttribute("size", &size) != tinyxml2::XML_SUCCESS || size == 0) continue;
            chip.size = size;
            chip.crc32 = lower(rom->Attribute("crc"));
            chip.sha1 = lower(rom->Attribute("sha1"));
            if (chip.crc32.empty() && chip.sha1.empty()) continue;
            print.rom_size += size;
            if (!is_blank_print(chip)) chips.push_back(chip);
        }
        print.placed = all_placed && !chips.empty();
        if (!print.placed) print.hardware_type = -1;
        print.chips = std::move(chips);
        games.emplace_back(print.name, std::move(print));
    }
    return true;
}

bool add_to_dat(const std::string& path, const std::string& name, int hardware_type, const std::vector<uint8_t>& chips,
                const std::vector<ChipPlace>& places) {
    std::string text;
    const bool exists = path_exists(path);
    if (exists && !read_regular_file(path, MAX_DAT_SIZE, text)) {
        std::fprintf(stderr, "Could not read the DAT file \"%s\"; the dump is not added to it.\n", path.c_str());
        return false;
    }
    if (!exists) text = NEW_DAT;
    std::string reason;
    tinyxml2::XMLDocument doc;
    if (!parse_dat(text, doc, reason)) {
        std::fprintf(stderr, "\"%s\" is %s; the dump is not added to it.\n", path.c_str(), reason.c_str());
        return false;
    }
    // Names are unique within a DAT: a second dump of a name gets " (2)".
    std::set<std::string> taken;
    for (const tinyxml2::XMLElement* game = doc.RootElement()->FirstChildElement(); game;
         game = game->NextSiblingElement())
        if (game->Attribute("name")) taken.insert(game->Attribute("name"));
    std::string entry = name;
    for (int n = 2; taken.count(entry); ++n) entry = name + " (" + std::to_string(n) + ")";
    // The entry goes in before </datafile>, every byte around it as it was.
    size_t close = text.rfind("</datafile>");
    if (close == std::string::npos) {
        std::fprintf(stderr, "\"%s\" has no closing </datafile>; the dump is not added to it.\n", path.c_str());
        return false;
    }
    text.insert(close, game_text(entry, hardware_type, chips, places));
    tinyxml2::XMLDocument check;
    if (!parse_dat(text, check, reason)) {  // never expected; never written
        std::fprintf(stderr, "The DAT \"%s\" would not read back (%s); it is left as it was.\n", path.c_str(),
                     reason.c_str());
        return false;
    }
    const std::string temp = path + ".tmp";
    std::unique_ptr<NewFile> file;
    CreateResult created = create_new_file(temp, file, &reason);
    if (created != CreateResult::created) {
        std::fprintf(stderr, "Could not write \"%s\": %s\n", temp.c_str(),
                     created == CreateResult::exists ? "it exists (another run writing the DAT, or one that was "
                                                       "stopped: remove it)."
                                                     : reason.c_str());
        return false;
    }
    remove_on_interrupt(temp);
    bool written = file->append(text.data(), text.size());
    if (!written) reason = last_system_error();
    file.reset();
    bool placed = written && replace_file(temp, path, reason);
    keep_on_interrupt(temp);
    if (!placed) {
        remove_file(temp);
        std::fprintf(stderr, "Could not write \"%s\": %s\n", path.c_str(), reason.c_str());
        return false;
    }
    std::printf("Added \"%s\" to the DAT file \"%s\".\n", entry.c_str(), path.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace brindle
