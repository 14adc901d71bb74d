// The schematic drawn from the wiring table names every wire of it, and the
// copy the README shows is that drawing.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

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

TEST_F(Schematic, TheReadmesCopyIsTheDrawing) {
    EXPECT_TRUE(slurp(BRINDLE_README_SCHEMATIC) == svg)
        << "hardware/schematic.svg is out of date: cmake --build build --target schematic && "
           "cp build/hardware/schematic.svg hardware/";
}

}  // namespace
