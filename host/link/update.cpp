/*
 * Carries out a firmware update: find_avrdude locates the programming tool, write_firmware_file
 * stores the carried image in a fresh file, and update_firmware sends the monitor's jump command
 * before running avrdude on the bootloader port. The image file is armed for removal on interrupt
 * while it exists. Once written, it is removed on every path, whether the update succeeds or
 * fails.
 */
#include "update.h"

#include <cstdio>

#include "firmware_image.h"
#include "link.h"

namespace brindle {

namespace {

// Other names tried when the usual one is taken: a user's own file of that
// name, or a link, is never touched.
constexpr int FIRMWARE_FILE_NAMES = 100;

// Removes a firmware file this run made.
void remove_image(const std::string& name) {
    // Disarming also frees one of the two interrupt slots for the next file.
    remove_file(name);
    keep_on_interrupt(name);
}

// Prints to standard output and gives 0, update_firmware's failure result, so callers can report
// and return in one statement.
int fail(const char* message) {
    std::puts(message);
    std::fflush(stdout);
    return 0;
}

}  // namespace

bool find_avrdude(Avrdude& avrdude) {
    avrdude = Avrdude{};
#ifdef _WIN32
    for (const char* component : {"avrdude.conf", "avrdude.exe", "libusb0.dll"})
        if (!path_exists(component)) return false;
    avrdude.program = "avrdude.exe";
    avrdude.config = "avrdude.conf";
#else
    avrdude.program = find_program("avrdude");
    if (path_exists("avrdude.conf")) avrdude.config = "avrdude.conf";
#endif
    return !avrdude.program.empty();
}

std::string write_firmware_file() {
    for (int n = 0; n < FIRMWARE_FILE_NAMES; ++n) {
        std::string name = n == 0 ? "brindle32u4.hex" : "brindle32u4-" + std::to_string(n) + ".hex";
        std::unique_ptr<NewFile> file;
        CreateResult created = create_new_file(name, file);
        // An existing name is skipped without being opened, so up to FIRMWARE_FILE_NAMES names are
        // tried; any other creation failure ends the search at once.
        if (created == CreateResult::exists) continue;
        if (created == CreateResult::failed) return {};
        // Armed before writing so that an interrupt mid-write removes a partial image; the file is
        // closed before its name is returned.
        remove_on_interrupt(name);
        bool written = file->append(firmware_image, firmware_image_size);
        file.reset();
        if (written) return name;
        remove_image(name);
        return {};
    }
    return {};
}

int update_firmware(Link& link, const std::string& bootloader_port, int timeout_s) {
    // Cast before multiplying so that the product is formed in PollBudget's type: 60 seconds give
    // 60000.
    PollBudget budget = static_cast<PollBudget>(timeout_s) * 1000;
    Avrdude avrdude;
    if (!find_avrdude(avrdude)) return fail("Some update components are missing.");
    std::puts("Update started.");
    std::fflush(stdout);

    // The image first: once the monitor has left for its bootloader, only
    // avrdude can bring the board back.
    const std::string image = write_firmware_file();
    if (image.empty()) return fail("Could not copy firmware.");
    TransferResult r = send_raw(link.port(), std::string(monitor::JUMP_TO_BOOTLOADER) + "\r\n", budget);
    if (r != transfer_ok) {
        remove_image(image);
        return fail(r == timed_out ? "Firmware update timed out." : "Firmware update failed.");
    }
    sleep_seconds(2);

    std::vector<std::string> args;
    if (!avrdude.config.empty()) args.push_back("-C" + avrdude.config);
    for (const char* a : {"-v", "-pm32u4", "-cavr109"}) args.push_back(a);
    args.push_back("-P" + bootloader_port);
    for (const char* a : {"-b57600", "-D"}) args.push_back(a);
    // With a config and port COM7 the arguments read -Cavrdude.conf -v -pm32u4 -cavr109 -PCOM7
    // -b57600 -D -Uflash:w:brindle32u4.hex:i; without a config avrdude uses its own default.
    args.push_back("-Uflash:w:" + image + ":i");
    int status = run_program(avrdude.program, args);
    remove_image(image);
    // Comes after the removal, so an interrupt that arrived while avrdude ran ends the program
    // only once the image is gone.
    end_if_interrupted();
    if (status != 0) return fail("Firmware update failed.");
    std::puts("Firmware update succeeded.");
    std::fflush(stdout);
    return 1;
}

}  // namespace brindle
