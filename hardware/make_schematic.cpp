// make_schematic: draws the Brindle board's schematic as an SVG from the
// wiring table, so that the picture in the README is the firmware's wiring.
//   make_schematic OUT.svg
#include <cstdio>
#include <string>
#include <vector>

#include "wiring.h"

namespace {

constexpr int ROW = 22, TOP = 96, LEFT = 40;
constexpr int MICRO_X = LEFT, MICRO_W = 210, COUNTER_X = 420, COUNTER_W = 150, PORT_X = 730, PORT_W = 190;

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
    void box(int x, int y, int w, int h) {
        body_ += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(w) +
                 "\" height=\"" + std::to_string(h) + "\" class=\"part\"/>\n";
    }
    void dot(int x, int y) {
        body_ += "<circle cx=\"" + std::to_string(x) + "\" cy=\"" + std::to_string(y) + "\" r=\"3\" class=\"pin\"/>\n";
    }
    std::string document(int width, int height) const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
               std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
               "\" font-family=\"monospace\" font-size=\"12\">\n"
               "<style>polyline{fill:none;stroke:#204080;stroke-width:1.5} .part{fill:#fbf8ef;stroke:#000;"
               "stroke-width:2} .pin{fill:#204080} .title{font-weight:bold} .signal{fill:#204080}</style>\n"
               "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n" + body_ + "</svg>\n";
    }

private:
    std::string body_;
};

bool to_counter(const wiring::Wire& w) { return std::string(w.contact).compare(0, 3, "U2.") == 0; }

std::string joined(const char* const* items, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(items[i]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_schematic OUT.svg\n", stderr);
        return 1;
    }
    Svg svg;
    svg.text(LEFT, 30, "Brindle board: Pro Micro, 12-bit counter, C64 expansion-port connector", "start",
             " class=\"title\" font-size=\"15\"");
    svg.text(LEFT, 52, "Each wire: Pro Micro pin (ATmega32U4 port bit) to cartridge-port contact. Drawn from "
                       "hardware/wiring.h.");

    std::vector<const wiring::Wire*> port_wires, counter_inputs;
    for (const wiring::Wire& w : wiring::WIRES) (to_counter(w) ? counter_inputs : port_wires).push_back(&w);
    const int counter_rows = static_cast<int>(sizeof wiring::COUNTER_OUTPUTS / sizeof wiring::COUNTER_OUTPUTS[0]);
    const int port_rows = static_cast<int>(port_wires.size());
    // Rows: the port wires, a gap, U2's outputs, a gap, the supply and the ground.
    const int counter_first = port_rows + 1;
    const int rows = counter_first + counter_rows + 3;
    auto y_of = [](int row) { return TOP + ROW / 2 + row * ROW; };

    // U1 and J1 span every row; U2 the rows of its outputs.
    svg.box(MICRO_X, TOP - 6, MICRO_W, rows * ROW + 12);
    svg.text(MICRO_X + 8, TOP - 12, "U1 Arduino Pro Micro 5 V / 16 MHz", "start", " class=\"title\"");
    svg.box(PORT_X, TOP - 6, PORT_W, rows * ROW + 12);
    svg.text(PORT_X + 8, TOP - 12, "J1 C64 expansion port", "start", " class=\"title\"");
    const int counter_top = TOP + counter_first * ROW;
    svg.box(COUNTER_X, counter_top - 6, COUNTER_W, counter_rows * ROW + 12);
    svg.text(COUNTER_X + 4, counter_top - 12, "U2 74HC4040", "start", " class=\"title\"");

    const int micro_pin = MICRO_X + MICRO_W, port_pin = PORT_X;
    for (int row = 0; row < port_rows; ++row) {
        const wiring::Wire& w = *port_wires[row];
        int y = y_of(row);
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

    const int counter_pin_x = COUNTER_X + COUNTER_W;
    for (int i = 0; i < counter_rows; ++i) {
        const wiring::CounterOutput& o = wiring::COUNTER_OUTPUTS[i];
        int y = y_of(counter_first + i);
        svg.text(counter_pin_x - 6, y + 4, std::string(o.counter_pin) + " Q" + std::to_string(i), "end");
        svg.line(counter_pin_x, y, port_pin, y);
        svg.dot(counter_pin_x, y);
        svg.dot(port_pin, y);
        svg.text(counter_pin_x + 12, y - 4, o.signal, "start", " class=\"signal\"");
        svg.text(port_pin + 8, y + 4, o.contact, "start");
        svg.text(port_pin + 44, y + 4, o.signal, "start");
    }

    // Supply and ground, to the port and to U2.
    const int supply = counter_first + counter_rows + 1, ground = supply + 1;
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

    int notes = TOP + rows * ROW + 34;
    svg.text(LEFT, notes, "C1 100 nF across U2 pins 16 and 8, close to U2; C2 100 nF and C3 10 uF across J1 +5V and GND.");
    svg.text(LEFT, notes + 18, "Contacts not listed (/IRQ, /NMI, /RESET, /DMA, BA, PHI2, DOT CLOCK, A13-A15) stay open.");

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::string doc = svg.document(PORT_X + PORT_W + LEFT, notes + 34);
    bool ok = std::fwrite(doc.data(), 1, doc.size(), out) == doc.size();
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
