// Telling the user which Brindle boards are connected: after a port that did
// not open, and on request.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace brindle {

// The connected boards' ports in the order a user counts them (ttyACM2
// before ttyACM10, COM9 before COM10).
std::vector<std::string> connected_boards();

// "Brindle boards connected:" and a line for each, or "No Brindle board
// found."; gives how many there are.
size_t print_boards(std::FILE* to);

}  // namespace brindle
