// Finding connected boards in a sysfs tree laid out as Linux lays it out, and
// the reasons a port does not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform.h"
#include "temp_dir.h"

using namespace brindle;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// A sysfs root with /class/tty entries leading, as on a real system, through
// symbolic links to the tty's node below its USB interface.
class FakeSysfs {
public:
    // A USB device with one CDC interface whose tty is name.
    void usb_tty(const std::string& name, const std::string& vendor, const std::string& product) {
        std::string device = "devices/pci0000:00/usb1/1-" + std::to_string(++ports_);
        std::string interface = device + "/1-" + std::to_string(ports_) + ":1.0";
        fs::create_directories(root_ / (interface + "/tty/" + name));
        root_.write(device + "/idVendor", vendor + "\n");
        root_.write(device + "/idProduct", product + "\n");
        fs::create_directory_symlink("../../../" + fs::path(interface).filename().string(),
                                     root_ / interface + "/tty/" + name + "/device");
        link(name, interface + "/tty/" + name);
    }
    // A tty of no device (a virtual console) or of a platform serial port.
    void plain_tty(const std::string& name, bool with_device) {
        std::string node = "devices/virtual/tty/" + name;
        fs::create_directories(root_ / node);
        if (with_device) {
            fs::create_directories(root_ / "devices/platform/serial8250");
            fs::create_directory_symlink("../../../platform/serial8250", root_ / node + "/device");
        }
        link(name, node);
    }
    const std::string& root() const { return root_.path(); }

private:
    void link(const std::string& name, const std::string& node) {
        fs::create_directories(root_ / "class/tty");
        fs::create_directory_symlink("../../" + node, root_ / "class/tty/" + name);
    }
    TempDir root_;
    int ports_ = 0;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Sysfs, FindsTheBoardsAmongOtherTtys) {
    FakeSysfs sys;
    sys.plain_tty("tty0", false);
    sys.plain_tty("ttyS0", true);
    sys.usb_tty("ttyACM0", "2341", "8036");  // a Leonardo running a sketch
    sys.usb_tty("ttyACM1", "03eb", "2ff5");
    sys.usb_tty("ttyACM2", "03EB", "2FF5");  // the case of the digits does not matter
    sys.usb_tty("ttyACM3", "03eb", "2ff4");
    sys.usb_tty("ttyUSB0", "0403", "6001");
    EXPECT_EQ(sorted(find_boards_in_sysfs(sys.root())), (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyACM2"}));
}

TEST(Sysfs, NothingToFind) {
    FakeSysfs sys;
    EXPECT_TRUE(find_boards_in_sysfs(sys.root()).empty()) << "no class/tty at all";
    sys.plain_tty("tty0", false);
    sys.usb_tty("ttyACM0", "1b4f", "9205");  // a Pro Micro in its bootloader
    EXPECT_TRUE(find_boards_in_sysfs(sys.root()).empty());
}

TEST(OpenFailure, GivesTheSystemsReason) {
    TempDir dir;
    std::string reason;
    EXPECT_EQ(open_serial_port(dir / "none", &reason), nullptr);
    EXPECT_EQ(reason, "No such file or directory.");
    EXPECT_EQ(open_serial_port("brindle-no-such-tty", &reason), nullptr);
    EXPECT_EQ(reason, "No such file or directory.") << "tried under /dev/ as well";

    std::string plain = dir.write("plain", "x");
    chmod(plain.c_str(), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(open_serial_port(plain, &reason), nullptr);
        EXPECT_EQ(reason, "Permission denied.");
    }

    std::string held = dir.write("held", "x");
    int holder = open(held.c_str(), O_RDWR);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(open_serial_port(held, &reason), nullptr);
    EXPECT_EQ(reason, "Device or resource busy.");
    close(holder);
}

TEST(OpenFailure, ARetryThatFindsNothingKeepsTheFirstReason) {
    TempDir dir;
    // "held" exists in the working folder but does not open; /dev/held does
    // not exist, which says less.
    std::string held = dir.write("held", "x");
    int holder = open(held.c_str(), O_RDWR);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    std::string before = fs::current_path();
    fs::current_path(dir.path());
    std::string reason;
    EXPECT_EQ(open_serial_port("held", &reason), nullptr);
    fs::current_path(before);
    close(holder);
    EXPECT_EQ(reason, "Device or resource busy.");
}

}  // namespace
