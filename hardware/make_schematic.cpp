// SPDX-License-Identifier: CERN-OHL-S-2.0 OR GPL-3.0-or-later
// make_schematic: draws the Brindle board's schematic as an SVG from the
// wiring and parts tables, so that the picture in the README is the
// firmware's wiring, and writes the bill of materials from the same parts as
// the README's Markdown table.
//   make_schematic OUT.svg OUT.md
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "parts.h"
#include "wiring.h"

namespace {

constexpr int ROW = 22, TOP = 96, LEFT = 40;
constexpr int MICRO_X = LEFT, MICRO_W = 210, COUNTER_X = 420, COUNTER_W = 150, PORT_X = 730, PORT_W = 190;
// Resistors and capacitors on J1's lines hang off its right side.
constexpr int PASSIVE_X = PORT_X + PORT_W + 20, PASSIVE_W = 28, RAIL_X = PASSIVE_X + 62, LABEL_X = RAIL_X + 40;

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

class Svg {
public:
    void text(int x, int y, const std::string& s, const char* anchor = "start", const char* style = "") {
        body_ += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" text-anchor=\"" + anchor +
                 "\"" + style + ">" + escaped(s) + "</text>\n";
    }
    void line(int x1, int y1, int x2, int y2) {
        body_ += "<polyline points=\"" + std::to_string(x1) + "," + std::to_string(y1) + " " + std::to_string(x2) +
                 "," + std::to_string(y2) + "\"/>\n";
    }
    void path(const std::vector<int>& xy) {
        body_ += "<polyline points=\"";
        for (size_t i = 0; i < xy.size(); i += 2)
            body_ += std::to_string(xy[i]) + "," + std::to_string(xy[i + 1]) + (i + 2 < xy.size() ? " " : "");
        body_ += "\"/>\n";
    }
    void box(int x, int y, int w, int h) { body_ += rect(x, y, w, h); }
    // A resistor or capacitor of the given length from (x, y) to the right,
    // or downwards when upright.
    void passive(int x, int y, int length, bool resistor, bool upright = false) {
        auto segment = [&](int along1, int across1, int along2, int across2) {
            if (upright) line(x + across1, y + along1, x + across2, y + along2);
            else line(x + along1, y + across1, x + along2, y + across2);
        };
        const int lead = resistor ? 4 : length / 2 - 3;
        segment(0, 0, lead, 0);
        segment(length - lead, 0, length, 0);
        if (resistor) {
            body_ += upright ? rect(x - 5, y + lead, 10, length - 2 * lead) : rect(x + lead, y - 5, length - 2 * lead, 10);
        } else {
            segment(lead, -8, lead, 8);
            segment(length - lead, -8, length - lead, 8);
        }
    }
    void dot(int x, int y) {
        body_ += "<circle cx=\"" + std::to_string(x) + "\" cy=\"" + std::to_string(y) + "\" r=\"3\" class=\"pin\"/>\n";
    }
    std::string document(int width, int height) const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!-- Brindle board. Copyright (c) 2026 the Brindle developers.\n"
               "     SPDX-License-Identifier: CERN-OHL-S-2.0 OR GPL-3.0-or-later -->\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
               std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
               "\" font-family=\"monospace\" font-size=\"12\">\n"
               "<style>polyline{fill:none;stroke:#204080;stroke-width:1.5} .part{fill:#fbf8ef;stroke:#000;"
               "stroke-width:2} .pin{fill:#204080} .title{font-weight:bold} .signal{fill:#204080}</style>\n"
               "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n" + body_ + "</svg>\n";
    }

private:
    static std::string rect(int x, int y, int w, int h) {
        return "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(w) +
               "\" height=\"" + std::to_string(h) + "\" class=\"part\"/>\n";
    }

    std::string body_;
};

bool to_counter(const wiring::Wire& w) { return std::string(w.contact).compare(0, 3, "U2.") == 0; }

std::string joined(const char* const* items, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(items[i]);
    return out;
}

const wiring::Part& part(const std::string& ref) {
    for (const wiring::Part& p : wiring::PARTS)
        if (ref == p.ref) return p;
    std::fprintf(stderr, "make_schematic: no part %s in the table\n", ref.c_str());
    std::exit(1);
}

std::string title(const std::string& ref) { return ref + " " + part(ref).value; }

bool on_counter(const wiring::Part& p) { return std::string(p.at).compare(0, 3, "U2.") == 0; }

const char* rail_name(wiring::Rail r) { return r == wiring::Rail::supply ? "+5V" : "GND"; }

// The README's bill of materials: one row per part, a resistor's or
// capacitor's notes saying where its two ends go.
std::string bill_of_materials() {
    std::string out = "| Part | What | Notes |\n|------|------|-------|\n";
    for (const wiring::Part& p : wiring::PARTS) {
        std::string notes = p.notes;
        if (wiring::is_passive(p)) {
            std::string at = p.at;
            std::string where = std::string(p.signal) + " (" + (on_counter(p) ? "U2 pin " + at.substr(3) : "contact " + at) +
                                ") to " + (p.to == wiring::Rail::supply ? "+5 V" : "GND");
            notes = notes.empty() ? where : where + "; " + notes;
        }
        out += "| " + std::string(p.ref) + " | " + p.what + " | " + notes + " |\n";
    }
    return out;
}

bool write_file(const char* path, const std::string& text) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !ok) {
        std::perror(path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: make_schematic OUT.svg OUT.md\n", stderr);
        return 1;
    }
    Svg svg;
    svg.text(LEFT, 30, "Brindle board: Pro Micro, 12-bit counter, C64 expansion-port connector", "start",
             " class=\"title\" font-size=\"15\"");
    svg.text(LEFT, 52, "Each wire: Pro Micro pin (ATmega32U4 port bit) to cartridge-port contact. Drawn from "
                       "hardware/wiring.h and hardware/parts.h.");

    std::vector<const wiring::Wire*> port_wires, counter_inputs;
    for (const wiring::Wire& w : wiring::WIRES) (to_counter(w) ? counter_inputs : port_wires).push_back(&w);
    // The resistors and capacitors on each of J1's contacts, in the table's order.
    std::map<std::string, std::vector<const wiring::Part*>> passives_at;
    std::vector<const wiring::Part*> on_u2, loose;
    for (const wiring::Part& p : wiring::PARTS) {
        if (!wiring::is_passive(p)) continue;
        if (on_counter(p)) {
            on_u2.push_back(&p);
            continue;
        }
        passives_at[p.at].push_back(&p);
    }

    // Rows: the port wires, a gap, U2's outputs, a gap, the contacts only
    // resistors and capacitors hold, a gap, the supply and the ground. A
    // contact with more than one such part takes a row for each.
    int next_row = 0;
    std::map<std::string, int> row_of;
    auto place = [&](const std::string& contact) {
        row_of[contact] = next_row;
        auto found = passives_at.find(contact);
        next_row += found == passives_at.end() ? 1 : static_cast<int>(found->second.size());
        return row_of[contact];
    };
    for (const wiring::Wire* w : port_wires) place(w->contact);
    const int counter_first = ++next_row;
    for (const wiring::CounterOutput& o : wiring::COUNTER_OUTPUTS) place(o.contact);
    const int counter_rows = next_row - counter_first;
    ++next_row;
    const std::string supply_contact = wiring::SUPPLY_CONTACTS[0], ground_contact = wiring::GROUND_CONTACTS[0];
    for (const wiring::Part& p : wiring::PARTS) {
        if (!wiring::is_passive(p) || on_counter(p) || row_of.count(p.at) || p.at == supply_contact) continue;
        loose.push_back(&p);
        place(p.at);
    }
    ++next_row;
    const int supply = place(supply_contact), ground = place(ground_contact);
    const int rows = next_row;
    auto y_of = [](int row) { return TOP + ROW / 2 + row * ROW; };

    // U1 and J1 span every row; U2 the rows of its outputs.
    svg.box(MICRO_X, TOP - 6, MICRO_W, rows * ROW + 12);
    svg.text(MICRO_X + 8, TOP - 12, title("U1"), "start", " class=\"title\"");
    svg.box(PORT_X, TOP - 6, PORT_W, rows * ROW + 12);
    svg.text(PORT_X + 8, TOP - 12, title("J1"), "start", " class=\"title\"");
    const int counter_top = TOP + counter_first * ROW;
    svg.box(COUNTER_X, counter_top - 6, COUNTER_W, counter_rows * ROW + 12);
    svg.text(COUNTER_X + 4, counter_top - 12, title("U2"), "start", " class=\"title\"");

    const int micro_pin = MICRO_X + MICRO_W, port_pin = PORT_X;
    for (const wiring::Wire* wire : port_wires) {
        const wiring::Wire& w = *wire;
        int y = y_of(row_of[w.contact]);
        svg.text(micro_pin - 8, y + 4, std::string("pin ") + w.pro_micro + "  P" + w.port + std::to_string(w.bit), "end");
        svg.text(port_pin + 8, y + 4, w.contact, "start");
        svg.text(port_pin + 44, y + 4, w.signal, "start");
        svg.line(micro_pin, y, port_pin, y);
        svg.dot(micro_pin, y);
        svg.dot(port_pin, y);
        svg.text(micro_pin + 12, y - 4, w.signal, "start", " class=\"signal\"");
    }

    // The counter's inputs leave U1 below the port wires and run to U2's left side.
    for (size_t i = 0; i < counter_inputs.size(); ++i) {
        const wiring::Wire& w = *counter_inputs[i];
        int y = y_of(counter_first + static_cast<int>(i));
        std::string counter_pin = std::string(w.contact).substr(3);
        svg.text(micro_pin - 8, y + 4, std::string("pin ") + w.pro_micro + "  P" + w.port + std::to_string(w.bit), "end");
        svg.line(micro_pin, y, COUNTER_X, y);
        svg.dot(micro_pin, y);
        svg.dot(COUNTER_X, y);
        svg.text(micro_pin + 12, y - 4, w.signal, "start", " class=\"signal\"");
        svg.text(COUNTER_X + 6, y + 4, counter_pin + (counter_pin == "10" ? " CP" : " MR"), "start");
    }
    const int counter_supply = counter_first + static_cast<int>(counter_inputs.size());
    svg.text(COUNTER_X + 6, y_of(counter_supply) + 4, "16 VCC", "start");
    svg.text(COUNTER_X + 6, y_of(counter_supply + 1) + 4, "8 GND", "start");
    // U2's decoupling, across its supply pins.
    for (const wiring::Part* p : on_u2) {
        const int x = COUNTER_X - 8, y = y_of(counter_supply);
        svg.passive(x, y, ROW, false, true);
        svg.dot(x, y);
        svg.dot(x, y + ROW);
        svg.text(x - 30, y + ROW / 2 + 4, title(p->ref), "end");
    }

    const int counter_pin_x = COUNTER_X + COUNTER_W;
    for (int i = 0; i < counter_rows; ++i) {
        const wiring::CounterOutput& o = wiring::COUNTER_OUTPUTS[i];
        int y = y_of(row_of[o.contact]);
        svg.text(counter_pin_x - 6, y + 4, std::string(o.counter_pin) + " Q" + std::to_string(i), "end");
        svg.line(counter_pin_x, y, port_pin, y);
        svg.dot(counter_pin_x, y);
        svg.dot(port_pin, y);
        svg.text(counter_pin_x + 12, y - 4, o.signal, "start", " class=\"signal\"");
        svg.text(port_pin + 8, y + 4, o.contact, "start");
        svg.text(port_pin + 44, y + 4, o.signal, "start");
    }

    // The contacts held by resistors and capacitors alone.
    for (const wiring::Part* p : loose) {
        int y = y_of(row_of[p->at]);
        svg.text(port_pin + 8, y + 4, p->at, "start");
        svg.text(port_pin + 44, y + 4, p->signal, "start");
    }

    // Supply and ground, to the port and to U2.
    const size_t n_supply = sizeof wiring::SUPPLY_CONTACTS / sizeof wiring::SUPPLY_CONTACTS[0];
    const size_t n_ground = sizeof wiring::GROUND_CONTACTS / sizeof wiring::GROUND_CONTACTS[0];
    for (int row : {supply, ground}) {
        int y = y_of(row);
        bool is_supply = row == supply;
        svg.text(micro_pin - 8, y + 4, is_supply ? "VCC" : "GND", "end");
        svg.line(micro_pin, y, port_pin, y);
        svg.dot(micro_pin, y);
        svg.dot(port_pin, y);
        svg.text(micro_pin + 12, y - 4, is_supply ? "+5V" : "GND", "start", " class=\"signal\"");
        svg.text(port_pin + 8, y + 4,
                 is_supply ? joined(wiring::SUPPLY_CONTACTS, n_supply) : joined(wiring::GROUND_CONTACTS, n_ground),
                 "start");
        // Down from the rail into U2's supply pins.
        int counter_row = counter_supply + (is_supply ? 0 : 1);
        int x = COUNTER_X - 30 + (is_supply ? 0 : 12);
        svg.path({x, y, x, y_of(counter_row), COUNTER_X, y_of(counter_row)});
        svg.dot(x, y);
    }

    // Resistors and capacitors on J1's contacts, right of J1: each from its
    // contact's row (joined down when a contact has several) to its rail.
    const int port_right = PORT_X + PORT_W;
    for (const auto& [contact, parts] : passives_at) {
        const int first = y_of(row_of[contact]), last = y_of(row_of[contact] + static_cast<int>(parts.size()) - 1);
        svg.dot(port_right, first);
        svg.line(port_right, first, PASSIVE_X - 10, first);
        if (parts.size() > 1) {
            svg.line(PASSIVE_X - 10, first, PASSIVE_X - 10, last);
            svg.dot(PASSIVE_X - 10, first);
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            const wiring::Part& p = *parts[i];
            int y = y_of(row_of[contact] + static_cast<int>(i));
            svg.line(PASSIVE_X - 10, y, PASSIVE_X, y);
            svg.passive(PASSIVE_X, y, PASSIVE_W, p.ref[0] == 'R');
            svg.line(PASSIVE_X + PASSIVE_W, y, RAIL_X - 4, y);
            svg.text(RAIL_X, y + 4, rail_name(p.to), "start", " class=\"signal\"");
            svg.text(LABEL_X, y + 4, title(p.ref), "start");
        }
    }

    const int height = TOP + rows * ROW + 40;
    const bool ok = write_file(argv[1], svg.document(LABEL_X + 130, height));
    return ok && write_file(argv[2], bill_of_materials()) ? 0 : 1;
}
