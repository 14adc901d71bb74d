// The names a dump's output goes under, made in one place from the path the
// user gave: whether it is a .crt, where the chips go while the run lasts,
// the name a .crt is written under until it is whole, and the name in its
// header.
#pragma once

#include <string>

namespace brindle {

struct OutputNames {
    std::string path;      // the output the user asked for
    bool crt = false;      // a VICE .crt image rather than raw chips
    // Where the chips go as they arrive: the output itself, or for a .crt
    // the .bin beside it ("Game.crt" gives "Game.partial.bin").
    std::string chips;
    std::string temp;      // a .crt's name until it is whole ("Game.crt.tmp"); empty for raw chips
    std::string crt_name;  // the .crt header's name: the one given, else the output's stem
};

OutputNames output_names(const std::string& path, const std::string& crt_name = "");

}  // namespace brindle
