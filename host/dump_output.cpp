#include "dump_output.h"

#include <cstdio>

#include "checksum.h"
#include "platform.h"

namespace brindle {

std::string partial_path_for(const std::string& crt_path) {
    return crt_path.substr(0, crt_path.size() - 4) + ".partial.bin";
}

DumpOutput::DumpOutput(const std::string& output_path, OutputFile& chip_file)
    : output_path_(output_path), chip_file_(chip_file) {}

bool DumpOutput::add_chip(const uint8_t* chip) {
    if (!chip_file_.append_chip(chip, CHIP_SIZE)) {
        chip_file_.print_append_failure();
        return false;
    }
    chips_.insert(chips_.end(), chip, chip + CHIP_SIZE);
    return true;
}

bool DumpOutput::finish(const CrtPlan* plan) {
    if (chips_.empty()) return true;  // nothing dumped, no file
    if (plan) {
        std::vector<uint8_t> image = encode_crt(crt_from_dump(plan->hardware_type, plan->name, chips_, plan->places));
        std::unique_ptr<NewFile> file;
        CreateResult created = create_new_file(output_path_, file);
        // An interrupt while the image is written leaves no part of it.
        if (created == CreateResult::created) remove_on_interrupt(output_path_);
        bool written = created == CreateResult::created && file->append(image.data(), image.size());
        file.reset();
        keep_on_interrupt(output_path_);
        if (!written) {
            if (created == CreateResult::created) remove_file(output_path_);
            std::fprintf(stderr, "Could not write \"%s\"%s; the chips read are in \"%s\".\n", output_path_.c_str(),
                         created == CreateResult::exists ? " (it exists now)" : "", chip_file_.path().c_str());
            return false;
        }
        chip_file_.remove();
    }
    Checksums sums = checksums_of(chips_);
    size_t count = chip_count();
    std::printf("Wrote %zu bytes in %zu chip%s to \"%s\"; CRC32 %s, SHA-1 %s.\n", chips_.size(), count,
                count == 1 ? "" : "s", output_path_.c_str(), sums.crc32.c_str(),
                sums.sha1.empty() ? "not available" : sums.sha1.c_str());
    std::fflush(stdout);
    return true;
}

void DumpOutput::report_kept() const {
    if (chip_file_.path() == output_path_ || chips_.empty()) return;
    std::fprintf(stderr, "No .crt was written; the %zu whole chip%s read so far %s in \"%s\".\n", chip_count(),
                 chip_count() == 1 ? "" : "s", chip_count() == 1 ? "is" : "are", chip_file_.path().c_str());
}

}  // namespace brindle
