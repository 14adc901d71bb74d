// brindle-mkcrt: writes a synthetic cartridge image (and, on request, the
// bytes a dump of it gives: its chips in order).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "synthetic.h"

namespace {

// What the command line sets.
struct Settings {
    unsigned size_kb = 0, seed = 1;
    std::string type = "0", out, bin;
    bool force = false;
};

// An option's value as a whole number from 0 to 2^32 - 1; throws naming the
// option and the value as given.
unsigned whole_number(const char* option, const char* value) {
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(value, &end, 10);
    if (*value < '0' || *value > '9' || *end != '\0' || errno == ERANGE || n > 0xFFFFFFFFull)
        throw std::runtime_error(std::string(option) + " " + value + ": give a whole number from 0 to 4294967295");
    return static_cast<unsigned>(n);
}

// One row an option: a new option is a new row. An option with apply takes
// the argument after it as its value; one with flag sets that.
struct OptionRow {
    const char* name;
    void (*apply)(Settings& o, const char* value);
    bool Settings::*flag;
};

const OptionRow OPTIONS[] = {
    {"--type", [](Settings& o, const char* v) { o.type = v; }, nullptr},
    {"--size", [](Settings& o, const char* v) { o.size_kb = whole_number("--size", v); }, nullptr},
    {"--seed", [](Settings& o, const char* v) { o.seed = whole_number("--seed", v); }, nullptr},
    {"--out", [](Settings& o, const char* v) { o.out = v; }, nullptr},
    {"--bin", [](Settings& o, const char* v) { o.bin = v; }, nullptr},
    {"--force", nullptr, &Settings::force},
};

const char USAGE[] =
    "usage: brindle-mkcrt --out FILE.crt [--type N|NAME] [--size KB] [--seed N] [--bin FILE.bin]\n"
    "                     [--force]\n"
    "  --type  VICE's hardware type number or cartconv's name for it (ulti: Ultimax)\n"
    "  --force replace files that exist (otherwise they are left alone)\n";

// Writes bytes to a new file under path (replacing one only with force), on
// the disk before it returns; true when it made the file. Throws with the
// file's name and the system's reason; a file it made and could not fill is
// removed.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, bool force) {
    bool made = true;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && force) {
        made = false;
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (fd < 0) {
        if (errno == EEXIST) throw std::runtime_error(path + " exists; --force replaces it");
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    size_t done = 0;
    int error = 0;
    while (done < bytes.size() && !error) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put > 0) done += static_cast<size_t>(put);
        else if (put == 0) error = EIO;
        else if (errno != EINTR) error = errno;
    }
    if (!error && fsync(fd) != 0 && errno != EINVAL) error = errno;  // EINVAL: a device that keeps nothing
    if (::close(fd) != 0 && !error) error = errno;
    if (!error) return made;
    if (made) ::unlink(path.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

int main(int argc, char** argv) try {
    Settings o;
    bool complete = true;
    // A name this version does not know is passed over with its value.
    for (int i = 1; i < argc; ++i) {
        const OptionRow* row = nullptr;
        for (const OptionRow& r : OPTIONS)
            if (std::string(argv[i]) == r.name) row = &r;
        if (row && row->flag) {
            o.*row->flag = true;
            continue;
        }
        if (i + 1 >= argc) {
            complete = false;
            break;
        }
        if (row) row->apply(o, argv[i + 1]);
        ++i;
    }
    if (o.out.empty() || !complete) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    const std::string &type = o.type, &out = o.out, &bin = o.bin;
    const unsigned size_kb = o.size_kb, seed = o.seed;
    try {
        const vboard::CartType* row = vboard::find_cart_type(type, size_kb);
        if (!row) row = vboard::find_cart_type(type, 0);
        if (!row) throw std::runtime_error("no cartridge type " + type);
        // The .bin would replace the image just written.
        namespace fs = std::filesystem;
        std::error_code ignored;
        if (!bin.empty() && (fs::absolute(bin).lexically_normal() == fs::absolute(out).lexically_normal() ||
                             fs::equivalent(bin, out, ignored)))
            throw std::runtime_error("--bin and --out both name " + out + "; give the .bin another name");
        vboard::CrtContents image = vboard::synthetic_image(*row, size_kb, seed);
        bool made = write_file(out, brindle::encode_crt(image), o.force);
        try {
            if (!bin.empty()) write_file(bin, vboard::image_bytes(image), o.force);
        } catch (const std::exception&) {
            if (made) ::unlink(out.c_str());  // not one without the other
            throw;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindle-mkcrt: %s\n", e.what());
        return 1;
    }
    return 0;
}
catch (const std::exception& e) {
    std::fprintf(stderr, "brindle-mkcrt: %s\n", e.what());
    return 1;
}
