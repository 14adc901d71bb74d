#include "crt.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vboard {

// The file form is the host's; what the models can load is checked here.
CrtContents parse_crt(const std::vector<uint8_t>& bytes, std::string* warning) {
    CrtContents image;
    std::string reason;
    if (!brindle::decode_crt(bytes, image, reason, warning)) throw std::runtime_error(reason);
    for (const CrtPacket& p : image.packets) {
        std::string where = "chip packet of bank " + std::to_string(p.bank);
        size_t size = p.data.size();
        if (size == 0 || size % 0x1000)
            throw std::runtime_error(where + " holds " + std::to_string(size) + " bytes, not a whole number of 4 KiB");
        if (p.address + size > 0x10000) throw std::runtime_error(where + " runs past the top of memory");
    }
    if (image.packets.empty()) throw std::runtime_error("cartridge image holds no chips");
    return image;
}

namespace {

using brindle::MAX_IMAGE_SIZE;

// The file's bytes, at most MAX_IMAGE_SIZE of them; a device or a pipe is
// refused before anything is read, so none can feed the read for ever or
// hold it.
std::vector<uint8_t> read_image_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path + " is not a regular file");
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    while (bytes.size() <= MAX_IMAGE_SIZE) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    if (bytes.size() > MAX_IMAGE_SIZE)
        throw std::runtime_error(path + " is larger than any cartridge image (" + std::to_string(MAX_IMAGE_SIZE >> 20) +
                                 " MiB)");
    return bytes;
}

}  // namespace

CrtContents read_crt(const std::string& path, std::string* warning) {
    std::vector<uint8_t> bytes = read_image_file(path);
    try {
        return parse_crt(bytes, warning);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace vboard
