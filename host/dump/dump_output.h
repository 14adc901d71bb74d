// Where the chips of a dump go: onto the disk as they arrive (for a .crt
// output, into a .bin beside it until the run has succeeded) and into memory
// for the image, the checksums and the comparison at the end; and the plan
// that places them in a .crt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crt_image.h"
#include "definition.h"
#include "link.h"
#include "output.h"
#include "output_names.h"

namespace brindle {

// What a .crt output is made of besides the chips.
struct CrtPlan {
    int hardware_type = 0;
    std::string name;
    std::vector<ChipPlace> places;  // one per chip command, in order
};

// Each chip command's place in a .crt, from what the definition told. With
// need_type, the definition must also give a hardware type brindle can write;
// with need_places, every chip its place. False after printing what is
// missing. Without need_places, a chip without a place leaves places empty.
bool place_chips(const std::string& commands, const ChipFacts& facts, bool need_type, bool need_places,
                 const std::string& definition_path, std::vector<ChipPlace>& places);

class DumpOutput {
public:
    // chip_file takes the chips as they arrive: the output file itself, or
    // for a .crt the .bin beside it (names.chips).
    DumpOutput(const OutputNames& names, OutputFile& chip_file);

    // Appends one 8 KiB chip. False after printing why.
    bool add_chip(const uint8_t* chip);
    const std::vector<uint8_t>& chips() const { return chips_; }
    size_t chip_count() const { return chips_.size() / CHIP_SIZE; }

    // Once every command has succeeded: writes the .crt (write_crt) and
    // prints the summary line with the checksums of the ROM (by the plan's
    // places, when it has them). False after printing why.
    bool finish(const CrtPlan& plan, bool write_crt);
    // After a failed run: tells where the chips read so far are.
    void report_kept() const;

private:
    OutputNames names_;
    OutputFile& chip_file_;
    std::vector<uint8_t> chips_;
};

}  // namespace brindle
