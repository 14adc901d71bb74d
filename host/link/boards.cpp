/*
 * Lists the boards that the platform layer finds and prints them for the user, sorted by name
 * length and then by text so that numbered port names come out in numeric order.
 */
#include "boards.h"

#include <algorithm>

#include "platform.h"

namespace brindle {

std::vector<std::string> connected_boards() {
    std::vector<std::string> boards = find_boards();
    // Names differ only in their number, so the shorter number comes first.
    std::sort(boards.begin(), boards.end(), [](const std::string& a, const std::string& b) {
        // ttyACM10 (8 characters) sorts after ttyACM2 (7); names of equal length compare as text.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return boards;
}

size_t print_boards(std::FILE* to) {
    std::vector<std::string> boards = connected_boards();
    if (boards.empty()) {
        std::fputs("No Brindle board found.\n", to);
        return 0;
    }
    std::fputs("Brindle boards connected:\n", to);
    for (const std::string& port : boards) std::fprintf(to, "   %s\n", port.c_str());
    return boards.size();
}

}  // namespace brindle
