// Software lists in MAME's form, written by the tests: made-up cartridges
// whose chips' checksums they list, in the shapes MAME uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "checksum.h"

namespace testsupport {

struct Rom {
    Rom(std::string n, std::vector<uint8_t> b, uint32_t o = 0, uint32_t s = 0, std::string e = "")
        : name(std::move(n)), bytes(std::move(b)), offset(o), size(s), extra(std::move(e)) {}
    std::string name;
    std::vector<uint8_t> bytes;  // empty: a chip never dumped (size given) or loaded again
    uint32_t offset, size;
    std::string extra;  // more attributes: status, loadflag
};
struct Area {
    std::string name;
    uint32_t size;
    std::vector<Rom> roms;
};
struct Soft {
    std::string name, title, slot;
    int game, exrom;
    std::vector<Area> areas;
};

inline std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Text as XML takes it inside an element.
inline std::string xml_text(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

inline std::string list_xml(const std::vector<Soft>& software) {
    std::string x = "<?xml version=\"1.0\"?>\n<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n"
                    "<!--\nlicense:CC0-1.0\n-->\n<softwarelist name=\"test_list\" description=\"Tests\">\n";
    for (const Soft& s : software) {
        x += "<software name=\"" + s.name + "\">\n<description>" + xml_text(s.title) +
             "</description>\n<year>1984</year>\n<publisher>Test Soft</publisher>\n"
             "<part name=\"cart\" interface=\"c64_cart\">\n";
        if (!s.slot.empty()) x += "<feature name=\"slot\" value=\"" + s.slot + "\"/>\n";
        x += "<feature name=\"game\" value=\"" + std::to_string(s.game) + "\"/>\n<feature name=\"exrom\" value=\"" +
             std::to_string(s.exrom) + "\"/>\n";
        for (const Area& a : s.areas) {
            x += "<dataarea name=\"" + a.name + "\" size=\"" + hex(a.size) + "\">\n";
            for (const Rom& r : a.roms) {
                x += "<rom";
                if (!r.name.empty()) x += " name=\"" + r.name + "\"";
                x += " size=\"" + hex(r.bytes.empty() ? r.size : static_cast<uint32_t>(r.bytes.size())) + "\"";
                if (!r.bytes.empty()) {
                    brindle::Checksums sums = brindle::checksums_of(r.bytes);
                    x += " crc=\"" + sums.crc32 + "\" sha1=\"" + sums.sha1 + "\"";
                }
                if (r.offset) x += " offset=\"" + hex(r.offset) + "\"";
                x += " " + r.extra + "/>\n";
            }
            x += "</dataarea>\n";
        }
        x += "</part>\n</software>\n";
    }
    return x + "</softwarelist>\n";
}

}  // namespace testsupport
