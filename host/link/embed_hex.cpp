// Build tool: turns the firmware build's Intel HEX into the C++ source of
// the image the host carries, in the form the host writes out: 16-byte data
// records from address 0 without gaps, CR LF after every record, the
// end-of-file record, then the terminating NUL of the string.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

int hex_value(const std::string& s, size_t at) { return std::stoi(s.substr(at, 2), nullptr, 16); }

bool fail(const std::string& why) {
    std::fprintf(stderr, "embed_hex: %s\n", why.c_str());
    return false;
}

bool read_hex(const std::string& path, std::vector<uint8_t>& image) {
    std::ifstream in(path);
    if (!in) return fail("cannot read " + path);
    std::map<uint32_t, uint8_t> bytes;
    std::string line;
    bool ended = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return fail("malformed record " + line);
        int count = hex_value(line, 1), type = hex_value(line, 7);
        if (line.size() != static_cast<size_t>(11 + 2 * count)) return fail("wrong length in " + line);
        int sum = 0;
        for (size_t i = 1; i < line.size(); i += 2) sum += hex_value(line, i);
        if (sum & 0xFF) return fail("bad checksum in " + line);
        uint32_t address = static_cast<uint32_t>(hex_value(line, 3) << 8 | hex_value(line, 5));
        if (type == 0) {
            for (int i = 0; i < count; ++i) bytes[address + static_cast<uint32_t>(i)] = static_cast<uint8_t>(hex_value(line, 9 + 2 * i));
        } else if (type == 1) {
            ended = true;
            break;
        } else if (type != 3 && type != 5) {  // start addresses mean nothing to avrdude here
            return fail("record type " + std::to_string(type) + " is not supported");
        }
    }
    if (!ended) return fail("no end-of-file record");
    uint32_t next = 0;
    for (auto [address, value] : bytes) {
        if (address != next) return fail("the image has a gap at " + std::to_string(next));
        image.push_back(value);
        ++next;
    }
    return !image.empty() || fail("the image is empty");
}

std::string record(uint32_t address, const uint8_t* data, size_t count, int type) {
    char buf[16];
    std::string r = ":";
    int sum = static_cast<int>(count) + static_cast<int>(address >> 8) + static_cast<int>(address & 0xFF) + type;
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(count), static_cast<unsigned>(address), type);
    r += buf;
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        r += buf;
        sum += data[i];
    }
    std::snprintf(buf, sizeof buf, "%02X", (-sum) & 0xFF);
    return r + buf + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: embed_hex FIRMWARE.hex OUTPUT.cpp\n", stderr);
        return 1;
    }
    std::vector<uint8_t> image;
    if (!read_hex(argv[1], image)) return 1;
    if (image.size() > 0x10000) return fail("the image does not fit 64 KiB"), 1;
    std::string text;
    for (size_t at = 0; at < image.size(); at += 16)
        text += record(static_cast<uint32_t>(at), image.data() + at, std::min<size_t>(16, image.size() - at), 0);
    text += ":00000001FF\r\n";

    std::ofstream out(argv[2]);
    out << "// Generated from the firmware build's Intel HEX; do not edit.\n"
           "#include \"firmware_image.h\"\n\nnamespace brindle {\n\n"
           "extern const char firmware_image[] =\n";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at) + 1;
        std::string line = text.substr(at, end - at - 2);
        out << "    \"" << line << "\\r\\n\"\n";
        at = end;
    }
    out << "    ;\nextern const size_t firmware_image_size = sizeof firmware_image;\n\n}  // namespace brindle\n";
    return out ? 0 : 1;
}
