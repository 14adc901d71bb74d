#include "model.h"

#include "registry.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vboard {

namespace {

std::string hex16(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "$%04X", v);
    return buf;
}

}  // namespace

Model::Model(const CrtContents& image, size_t size, const Place& place) {
    // Every chip is placed before the ROM is allocated: a bank the type does
    // not have must not size the array first.
    std::vector<size_t> places;
    for (const CrtPacket& c : image.packets) {
        std::optional<size_t> at = place(c);
        if (!at || *at + c.data.size() > size)
            throw std::runtime_error(std::string(cart_type_of(image) ? cart_type_of(image)->name : "These") +
                                     " cartridges have no chip of " +
                                     std::to_string(c.data.size()) + " bytes at " + hex16(c.address) +
                                     " in bank " + std::to_string(c.bank));
        places.push_back(*at);
    }
    rom_.assign(size, 0xFF);
    for (size_t i = 0; i < image.packets.size(); ++i) {
        const CrtPacket& c = image.packets[i];
        std::copy(c.data.begin(), c.data.end(), rom_.begin() + static_cast<long>(places[i]));
        // A 4 KiB chip (or the top of a 12 KiB image) lacks A12: it
        // shows in both halves of its 8 KiB.
        if (c.data.size() % K8 == 0x1000) {
            size_t top = places[i] + c.data.size() - 0x1000;
            std::copy_n(c.data.end() - 0x1000, 0x1000, rom_.begin() + static_cast<long>(top ^ 0x1000));
        }
    }
}

size_t banks_of(const CrtContents& image, size_t bank_size) {
    size_t top = 0;
    for (const CrtPacket& c : image.packets) top = std::max<size_t>(top, c.bank + (c.data.size() + bank_size - 1) / bank_size);
    size_t n = 1;
    while (n < top) n <<= 1;
    return n;
}

Model::Place banked(size_t bank_size, size_t max_banks, bool allow_a000) {
    return [=](const CrtPacket& c) -> std::optional<size_t> {
        bool load_ok = c.address == 0x8000 || (allow_a000 && c.address == 0xA000);
        if (c.bank >= max_banks || !load_ok || c.data.size() != bank_size) return std::nullopt;
        return c.bank * bank_size;
    };
}

Model::Place any_8k() {
    return [](const CrtPacket& c) -> std::optional<size_t> {
        return c.data.size() == K8 ? std::optional<size_t>(0) : std::nullopt;
    };
}

}  // namespace vboard
