// The schematic drawn from the wiring and parts tables names every wire and
// part of them, every contact of the port has a level, and the README's copy
// of the drawing and its bill of materials are what the tables give.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "parts.h"
#include "wiring.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The texts the drawing shows, one per text element.
std::multiset<std::string> texts(const std::string& svg) {
    std::multiset<std::string> found;
    for (size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
        size_t begin = svg.find('>', at) + 1, end = svg.find("</text>", begin);
        found.insert(svg.substr(begin, end - begin));
    }
    return found;
}

class Schematic : public testing::Test {
protected:
    const std::string svg = slurp(BRINDLE_SCHEMATIC);
    const std::multiset<std::string> shown = texts(svg);
    bool shows(const std::string& text) const { return shown.count(text) > 0; }
};

TEST_F(Schematic, NamesEveryWireOfTheTable) {
    ASSERT_FALSE(svg.empty());
    for (const wiring::Wire& w : wiring::WIRES) {
        SCOPED_TRACE(w.signal);
        // The signal beside its line, and the Pro Micro end with its port bit.
        EXPECT_TRUE(shows(w.signal));
        EXPECT_TRUE(shows(std::string("pin ") + w.pro_micro + "  P" + w.port + std::to_string(w.bit)));
        std::string contact = w.contact;
        if (contact.compare(0, 3, "U2.") == 0) {
            EXPECT_TRUE(shows(contact.substr(3) + " CP") || shows(contact.substr(3) + " MR"));
        } else {
            EXPECT_TRUE(shows(contact));
            EXPECT_EQ(shown.count(w.signal), 2u) << "beside the line and at the port";
        }
    }
    for (const wiring::CounterOutput& o : wiring::COUNTER_OUTPUTS) {
        SCOPED_TRACE(o.signal);
        EXPECT_EQ(shown.count(o.signal), 2u);
        EXPECT_TRUE(shows(o.contact));
    }
    EXPECT_TRUE(shows("+5V") && shows("2, 3"));
    EXPECT_TRUE(shows("1, 22, A, Z"));
}

TEST_F(Schematic, EveryContactIsUsedOnce) {
    std::set<std::string> contacts;
    for (const wiring::Wire& w : wiring::WIRES) {
        if (std::string(w.contact).compare(0, 3, "U2.") != 0) {
            EXPECT_TRUE(contacts.insert(w.contact).second) << w.contact;
        }
    }
    for (const wiring::CounterOutput& o : wiring::COUNTER_OUTPUTS) EXPECT_TRUE(contacts.insert(o.contact).second) << o.contact;
    for (const char* c : wiring::SUPPLY_CONTACTS) EXPECT_TRUE(contacts.insert(c).second) << c;
    for (const char* c : wiring::GROUND_CONTACTS) EXPECT_TRUE(contacts.insert(c).second) << c;
    std::set<std::string> pins;
    for (const wiring::Wire& w : wiring::WIRES) EXPECT_TRUE(pins.insert(w.pro_micro).second) << w.pro_micro;
}

TEST_F(Schematic, DrawsEveryPartWithItsValue) {
    std::set<std::string> refs;
    for (const wiring::Part& p : wiring::PARTS) {
        if (!*p.ref) continue;
        SCOPED_TRACE(p.ref);
        EXPECT_TRUE(refs.insert(p.ref).second) << "named once";
        EXPECT_EQ(shown.count(std::string(p.ref) + " " + p.value), 1u);
        if (wiring::is_passive(p) && std::string(p.at).compare(0, 3, "U2.") != 0) {
            const bool on_supply = std::string(p.at) == wiring::SUPPLY_CONTACTS[0];
            EXPECT_TRUE(shows(on_supply ? "2, 3" : p.at)) << p.at;
            EXPECT_TRUE(shows(p.signal)) << p.signal;
        }
    }
}

// A floating input on a cartridge (a latch's clear on /RESET, a clock into
// its logic) is undefined: every contact is wired, a supply or ground
// contact, or held by a resistor or capacitor of the table.
TEST_F(Schematic, EveryContactOfThePortHasALevel) {
    std::set<std::string> all;
    for (int c = 1; c <= 22; ++c) all.insert(std::to_string(c));
    for (char c : std::string("ABCDEFHJKLMNPRSTUVWXYZ")) all.insert(std::string(1, c));
    std::set<std::string> held;
    for (const wiring::Wire& w : wiring::WIRES) held.insert(w.contact);
    for (const wiring::CounterOutput& o : wiring::COUNTER_OUTPUTS) held.insert(o.contact);
    for (const char* c : wiring::SUPPLY_CONTACTS) held.insert(c);
    for (const char* c : wiring::GROUND_CONTACTS) held.insert(c);
    for (const wiring::Part& p : wiring::PARTS) {
        if (!wiring::is_passive(p) || std::string(p.at).compare(0, 3, "U2.") == 0) continue;
        EXPECT_TRUE(all.count(p.at)) << p.ref << " on a contact the port does not have: " << p.at;
        held.insert(p.at);
    }
    for (const std::string& c : all) EXPECT_TRUE(held.count(c)) << "contact " << c << " floats";
}

TEST_F(Schematic, TheReadmesBillOfMaterialsIsTheTable) {
    const std::string bom = slurp(BRINDLE_BOM), readme = slurp(BRINDLE_README);
    ASSERT_FALSE(bom.empty());
    EXPECT_NE(readme.find("\n\n" + bom + "\n"), std::string::npos)
        << "the README's bill of materials is out of date: paste build/hardware/bom.md into it";
}

TEST_F(Schematic, TheReadmesCopyIsTheDrawing) {
    EXPECT_TRUE(slurp(BRINDLE_README_SCHEMATIC) == svg)
        << "hardware/schematic.svg is out of date: cmake --build build --target schematic && "
           "cp build/hardware/schematic.svg hardware/";
}

}  // namespace
