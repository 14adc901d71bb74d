// What identification must say of each registered type and size, for the
// tests that run it against the cartridge models directly
// (tests/host/identify/identify_test.cpp) and through the firmware on the
// virtual board (tests/e2e/board_identify_test.cpp): the types the board's
// operations cannot tell apart, those it is only likely of, and the check of
// a result.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "identify.h"
#include "models/registry.h"

namespace brindle {

// A confidence by its name in failure messages.
inline void PrintTo(Confidence confidence, std::ostream* os) {
    switch (confidence) {
    case Confidence::certain: *os << "certain"; return;
    case Confidence::likely: *os << "likely"; return;
    case Confidence::ambiguous: *os << "ambiguous"; return;
    case Confidence::unknown: *os << "unknown"; return;
    case Confidence::empty: *os << "empty"; return;
    }
    *os << "Confidence(" << static_cast<int>(confidence) << ")";
}

}  // namespace brindle

namespace testsupport {

using brindle::Confidence;

// Where a result that differs from these expectations may come from, for
// the failure message: a row, its probes and hazards, or these expectations.
inline const char EXPECTATIONS_WHERE[] =
    "\n(identification's rows: host/identify/identify_types.cpp; what the tests expect: tests/support/identify_expect.h)";

// Types the board's operations cannot tell apart: each set of types' table
// rows (cartconv's name, size) and the (type, size) candidates it gives.
struct Alike {
    std::set<std::pair<std::string, unsigned>> rows;
    std::set<std::pair<int, unsigned>> candidates;
    bool halves_repeat_only = false;  // only when the ROM's second half repeats its first
};
inline const Alike ALIKE[] = {
    // Plain 8 KiB and Mikro Assembler, and the banked types on the same
    // lines whose other banks may all hold the same 8 KiB (Fun Play, C64
    // Game System, Dinamic, Silverrock, RGCD).
    {{{"normal", 8}, {"mikro", 8}}, {{0, 8}, {7, 128}, {15, 512}, {17, 128}, {28, 8}, {55, 128}, {57, 64}}},
    // Ultimax 8 KiB and EXOS.
    {{{"ulti", 8}, {"exos", 8}}, {{0, 8}, {44, 8}}},
    // Silverrock, and a Fun Play whose banks 8-15 repeat 0-7: no probe
    // writes $08 to $DE00 (bank 1 on a Fun Play, bank 0 on a Silverrock).
    {{{"silver", 128}}, {{7, 128}, {55, 128}}},
    {{{"fp", 128}}, {{7, 128}, {55, 128}}, true},
};

// Only likely: an idle Epyx FastLoad shows both lines high, as a cartridge
// that came up or was left switched off would; a plain 16 KiB or Ultimax 16
// KiB cartridge reads as a Final Cartridge III or Super Games whose register
// an earlier run locked; a 16 KiB ROSS as a 32 KiB one an earlier run
// switched to its second half.
inline bool only_likely(int type, unsigned size_kb) {
    return type == 10 || (type == 0 && size_kb >= 12) || (type == 23 && size_kb == 16);
}

// A registered type in one size, named for the test's name.
struct Case {
    const vboard::CartType* row;
    unsigned size_kb;
    std::string name;
};
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What identification must give for a cartridge of this row of the types' table and
// size.
inline void check_result(const brindle::Identification& r, const vboard::CartType& row, unsigned size_kb, const std::string& what,
                  bool halves_repeat = false) {
    std::string evidence;
    for (const std::string& line : r.evidence) evidence += "\n  " + line;
    for (const Alike& alike : ALIKE) {
        if (!alike.rows.count({row.cartconv, size_kb}) || (alike.halves_repeat_only && !halves_repeat)) continue;
        ASSERT_EQ(r.confidence, Confidence::ambiguous) << what << evidence << EXPECTATIONS_WHERE;
        std::set<std::pair<int, unsigned>> got;
        for (const brindle::TypeRow* candidate : r.candidates) got.insert({candidate->type, candidate->sizes_kb.front()});
        std::string names;
        for (const auto& [type, kb] : got) names += " " + std::to_string(type) + "/" + std::to_string(kb);
        EXPECT_TRUE(got == alike.candidates) << what << ": other candidates:" << names << evidence << EXPECTATIONS_WHERE;
        return;
    }
    const Confidence confidence = only_likely(row.type, size_kb) ? Confidence::likely : Confidence::certain;
    ASSERT_EQ(r.confidence, confidence) << what << evidence << EXPECTATIONS_WHERE;
    ASSERT_EQ(r.candidates.size(), 1u) << what << EXPECTATIONS_WHERE;
    EXPECT_EQ(r.candidates[0]->type, row.type) << what << evidence;
    EXPECT_EQ(r.size_kb, size_kb) << what << evidence;
}

}  // namespace testsupport
