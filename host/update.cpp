#include "update.h"

#include <cstdio>

#include "firmware_image.h"
#include "link.h"

namespace brindle {

namespace {

const char FIRMWARE_FILE[] = "brindle32u4.hex";

int fail(const char* message) {
    std::puts(message);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int write_firmware_file() {
    std::FILE* file = std::fopen(FIRMWARE_FILE, "wb");
    if (!file) return 0;
    size_t written = std::fwrite(firmware_image, 1, firmware_image_size, file);
    bool closed = std::fclose(file) == 0;
    return written == firmware_image_size && closed;
}

void remove_firmware_file() { std::remove(FIRMWARE_FILE); }

int update_firmware(SerialPort& port, const std::string& bootloader_port, int timeout_s) {
    PollBudget budget = static_cast<PollBudget>(timeout_s) * 1000;
    Avrdude avrdude;
    if (!find_avrdude(avrdude)) return fail("Some update components are missing.");
    std::puts("Update started.");
    std::fflush(stdout);

    TransferResult r = send_raw(port, "j\r\n", budget);
    if (r == timed_out) return fail("Firmware update timed out.");
    if (r != transfer_ok) return fail("Firmware update failed.");
    if (!write_firmware_file()) return fail("Could not copy firmware.");
    sleep_seconds(2);

    std::vector<std::string> args;
    if (!avrdude.config.empty()) args.push_back("-C" + avrdude.config);
    for (const char* a : {"-v", "-pm32u4", "-cavr109"}) args.push_back(a);
    args.push_back("-P" + bootloader_port);
    for (const char* a : {"-b57600", "-D"}) args.push_back(a);
    args.push_back(std::string("-Uflash:w:") + FIRMWARE_FILE + ":i");
    int status = run_program(avrdude.program, args);
    remove_firmware_file();
    if (status != 0) return fail("Firmware update failed.");
    std::puts("Firmware update succeeded.");
    std::fflush(stdout);
    return 1;
}

}  // namespace brindle
