// The names a dump's output goes under, all made from the path the user
// gave: a .crt keeps its chips in a .bin beside it and is written under a
// name of its own until it is whole; raw chips go straight to the output.
#include <gtest/gtest.h>

#include "output_names.h"

namespace {

struct NamesCase {
    const char* path;
    const char* crt_name;  // as given with -n
    bool crt;
    const char* chips;
    const char* temp;
    const char* header;
};

TEST(OutputNames, AllFromTheGivenPath) {
    const NamesCase cases[] = {
        {"Game.crt", "", true, "Game.partial.bin", "Game.crt.tmp", "Game"},
        {"dir/Robocop 2.CRT", "", true, "dir/Robocop 2.partial.bin", "dir/Robocop 2.CRT.tmp", "Robocop 2"},
        {"x.y.crt", "Named", true, "x.y.partial.bin", "x.y.crt.tmp", "Named"},
        {"output.bin", "", false, "output.bin", "", "output"},
        {"a.crt.bin", "", false, "a.crt.bin", "", "a.crt"},
    };
    for (const NamesCase& c : cases) {
        const brindle::OutputNames names = brindle::output_names(c.path, c.crt_name);
        EXPECT_EQ(names.path, c.path);
        EXPECT_EQ(names.crt, c.crt) << c.path;
        EXPECT_EQ(names.chips, c.chips) << c.path;
        EXPECT_EQ(names.temp, c.temp) << c.path;
        EXPECT_EQ(names.crt_name, c.header) << c.path;
    }
}

}  // namespace
