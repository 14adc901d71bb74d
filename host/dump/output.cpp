#include "output.h"

#include <cstdio>

namespace brindle {

bool OutputFile::create_exclusive(const std::string& path) {
    discard_if_empty();
    path_ = path;
    whole_ = 0;
    chips_ = 0;
    std::string reason;
    switch (create_new_file(path, file_, &reason)) {
    case CreateResult::created: remove_on_interrupt(path); return true;
    case CreateResult::exists: std::fprintf(stderr, "Output file \"%s\" exists.\n", path.c_str()); break;
    case CreateResult::failed:
        std::fputs("Could not open output file for writing.\n", stderr);
        std::fprintf(stderr, "\"%s\": %s\n", path.c_str(), reason.c_str());
        break;
    }
    return false;
}

bool OutputFile::append_chip(const void* bytes, size_t count) {
    if (file_ && file_->append(bytes, count)) {
        whole_ += count;
        if (chips_++ == 0) keep_on_interrupt(path_);
        return true;
    }
    failure_ = last_system_error();
    cut_back_ = truncate_to_last_whole_chip();
    return false;
}

void OutputFile::print_append_failure() const {
    std::fputs("Could not write to output file.\n", stderr);
    std::fprintf(stderr, "\"%s\": %s\n", path_.c_str(), failure_.c_str());
    if (!cut_back_)
        std::fprintf(stderr, "Only the first %llu bytes of \"%s\" are whole chips.\n",
                     static_cast<unsigned long long>(whole_), path_.c_str());
}

bool OutputFile::truncate_to_last_whole_chip() { return file_ && file_->truncate(whole_); }

void OutputFile::discard_if_empty() {
    if (!file_) return;
    file_.reset();
    if (chips_ == 0) remove_file(path_);
    keep_on_interrupt(path_);
}

void OutputFile::remove() {
    file_.reset();
    remove_file(path_);
}

}  // namespace brindle
