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

namespace testsupport {

using brindle::Confidence;

// Types the board's operations cannot tell apart: each set of types' table
// rows (cartconv's name, size) and the (type, size) candidates it gives.
struct Alike {
    std::set<std::pair<std::string, unsigned>> rows;
    std::set<std::pair<int, unsigned>> candidates;
    bool halves_repeat_only = false;  // only when the ROM's second half repeats its first
};
inline const Alike ALIKE[] = {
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
// A board whose firmware keeps the power-up record and reads the I/O area
// rules those states out on a fresh board, and tells Epyx FastLoad and
// Mikro Assembler by what they show there. Without them, a plain 8 KiB
// cartridge and Mikro Assembler are both taken for the plain one, likely.
inline bool only_likely(const vboard::CartType& row, unsigned size_kb, bool record_and_io_read) {
    if (record_and_io_read) return false;
    const std::string name = row.cartconv;
    return row.type == 10 || name == "normal" || (name == "ulti" && size_kb == 16) || row.type == 28 ||
           (row.type == 23 && size_kb == 16);
}
// The type an older firmware's identification gives.
inline int type_given(int type, bool record_and_io_read) { return type == 28 && !record_and_io_read ? 0 : type; }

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
                  bool halves_repeat = false, bool record_and_io_read = true) {
    std::string evidence;
    for (const std::string& line : r.evidence) evidence += "\n  " + line;
    for (const Alike& alike : ALIKE) {
        if (!alike.rows.count({row.cartconv, size_kb}) || (alike.halves_repeat_only && !halves_repeat)) continue;
        ASSERT_EQ(r.confidence, Confidence::ambiguous) << what << evidence;
        std::set<std::pair<int, unsigned>> got;
        for (const brindle::TypeRow* candidate : r.candidates) got.insert({candidate->type, candidate->sizes_kb.front()});
        std::string names;
        for (const auto& [type, kb] : got) names += " " + std::to_string(type) + "/" + std::to_string(kb);
        EXPECT_TRUE(got == alike.candidates) << what << ": other candidates:" << names << evidence;
        return;
    }
    const Confidence confidence =
        only_likely(row, size_kb, record_and_io_read) ? Confidence::likely : Confidence::certain;
    ASSERT_EQ(r.confidence, confidence) << what << evidence;
    ASSERT_EQ(r.candidates.size(), 1u) << what;
    EXPECT_EQ(r.candidates[0]->type, type_given(row.type, record_and_io_read)) << what << evidence;
    EXPECT_EQ(r.size_kb, size_kb) << what << evidence;
}

}  // namespace testsupport
