// The output file of a dump run: created before the board is told anything,
// held open for the whole run, and never holding part of a chip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform.h"

namespace brindle {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { discard_if_empty(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file under path, where nothing may exist yet. False after
    // printing why.
    bool create_exclusive(const std::string& path);
    // Appends one chip (any whole unit of the file) and has it on the disk.
    // On failure the file is cut back to its last whole chip.
    bool append_chip(const void* bytes, size_t count);
    // Says on standard error that an append failed, and what the file holds.
    void print_append_failure() const;
    // Cuts the file back to the end of the last chip appended whole.
    bool truncate_to_last_whole_chip();
    // Closes the file, and removes it when no chip went in: a run that
    // dumps nothing leaves nothing behind.
    void discard_if_empty();
    // Closes and removes the file, whatever it holds (its chips live on in
    // another form).
    void remove();

    bool is_open() const { return file_ != nullptr; }
    size_t chips() const { return chips_; }
    const std::string& path() const { return path_; }

private:
    std::unique_ptr<NewFile> file_;
    std::string path_;
    uint64_t whole_ = 0;  // bytes of whole chips
    size_t chips_ = 0;
    bool cut_back_ = true;
    std::string failure_;  // the system's words for the last failed append
};

}  // namespace brindle
