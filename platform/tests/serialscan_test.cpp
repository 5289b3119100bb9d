// The serial provider's scan of the machine's serial devices, over a fake
// /dev and /sys tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/serialtapi.h"
#include "plat/telephonylines.h"
#include "zantest/temp_dir.h"

namespace {

using Entry = plat::SerialTelephony::Entry;

// The fixture builds a fake dev and sys tree. ttyS0 and ttyS10 have a nonzero UART type and count,
// while ttyS1 (type 0) and ttyS2 (no type file) do not. Non-serial names, a directory and a by-id
// link to a missing node are all expected to be skipped.
class SerialScan : public ::testing::Test {
 protected:
  void SetUp() override {
    roots_.dev = dir_ / "dev";
    roots_.sys = dir_ / "sys";
    std::filesystem::create_directories(roots_.dev + "/serial/by-id");
    // ttyS ports: 0 and 10 have a UART, 1 has none, 2 says nothing (and,
    // being no tty, answers no ioctl either).
    for (const char* n : {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1", "ttyACM3", "tty0", "ttyUSBx",
                          "console"}) {
      touch(roots_.dev + "/" + n);
    }
    std::filesystem::create_directories(roots_.dev + "/ttyACM9");  // a folder is no device
    uartType("ttyS0", "4");
    uartType("ttyS1", "0");
    uartType("ttyS10", "4");
    std::filesystem::create_directories(roots_.sys + "/class/tty/ttyS2");
    std::filesystem::create_symlink("../../ttyUSB0", roots_.dev + "/serial/by-id/usb-Maker_Modem_A1-if00-port0");
    std::filesystem::create_symlink("../../ttyUSB7", roots_.dev + "/serial/by-id/usb-Gone-if00");
  }
  static void touch(const std::string& path) { std::ofstream(path) << ""; }
  void uartType(const std::string& name, const std::string& type) {
    std::filesystem::create_directories(roots_.sys + "/class/tty/" + name);
    std::ofstream(roots_.sys + "/class/tty/" + name + "/type") << type << "\n";
  }
  static std::vector<std::string> names(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.name);
    return out;
  }
  zantest::TempDir dir_;
  plat::SerialTelephony::ScanRoots roots_;
};

// The by-id link to ttyUSB0 replaces ttyUSB0 itself, so no device is listed twice. The order is
// by-id names, then ttyS, ttyUSB and ttyACM.
TEST_F(SerialScan, ListsEachSerialDeviceOnce) {
  const std::vector<Entry> found = plat::SerialTelephony::scanDevices(roots_);
  EXPECT_EQ(names(found), (std::vector<std::string>{"usb-Maker_Modem_A1-if00-port0", "ttyS0", "ttyS10", "ttyUSB1",
                                                   "ttyACM3"}));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].path, roots_.dev + "/serial/by-id/usb-Maker_Modem_A1-if00-port0")
      << "the stable name is the one kept";
  EXPECT_EQ(found[1].path, roots_.dev + "/ttyS0");
}

// Named entries come first, in their given order. A scanned entry is dropped when its path is a
// named entry's path: the by-id link to ttyUSB0 goes because of "Radio Modem", and ttyS0 goes
// because of "Office". The scanned ttyS10 goes because a named entry already uses that name, even
// though it has a different path.
TEST_F(SerialScan, NamedLinesComeFirstAndAreNotRepeated) {
  const std::vector<Entry> named{{"Radio Modem", roots_.dev + "/ttyUSB0"},
                                 {"ttyS10", "/dev/elsewhere"},
                                 {"Office", roots_.dev + "/ttyS0"}};
  const std::vector<Entry> all = plat::SerialTelephony::withScanned(named, roots_);
  EXPECT_EQ(names(all), (std::vector<std::string>{"Radio Modem", "ttyS10", "Office", "ttyUSB1", "ttyACM3"}));
  EXPECT_EQ(all[1].path, "/dev/elsewhere") << "a named line's name is not taken by a scanned one";
}

// Missing roots give an empty scan, and withScanned then returns the named list alone.
TEST_F(SerialScan, NothingThereListsNothing) {
  plat::SerialTelephony::ScanRoots none{dir_ / "nodev", dir_ / "nosys"};
  EXPECT_TRUE(plat::SerialTelephony::scanDevices(none).empty());
  const std::vector<Entry> named{{"A", "/dev/ttyS5"}};
  EXPECT_EQ(names(plat::SerialTelephony::withScanned(named, none)), std::vector<std::string>{"A"});
}

// telephonyLines combines the settings file's named lines with the scan. In the one-line case,
// "Radio Modem" takes the place of the by-id entry because it names the same ttyUSB0.
TEST_F(SerialScan, TheLayersLinesAreTheSettingsThenTheMachinesDevicesWithOrWithoutASettingsFile) {
  const std::string settings = dir_ / "telephony.ini";
  // No settings file, an empty one, a folder where the file should be, and
  // one naming a line: the machine's devices are offered in every case.
  struct Case {
    const char* what;
    const char* text;  // null: no file; "/": a folder of that name
    std::vector<std::string> lines;
  };
  const std::vector<std::string> machine{"usb-Maker_Modem_A1-if00-port0", "ttyS0", "ttyS10", "ttyUSB1", "ttyACM3"};
  std::vector<std::string> named{"Radio Modem"};
  named.insert(named.end(), machine.begin() + 1, machine.end());
  const Case cases[] = {{"missing", nullptr, machine},
                        {"empty", "", machine},
                        {"a folder", "/", machine},
                        {"one line", "Radio Modem = DEV/ttyUSB0\n", named}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing first ensures that a file or folder left by the previous case cannot affect this
    // one.
    std::filesystem::remove_all(settings);
    if (c.text != nullptr && std::string(c.text) == "/") {
      std::filesystem::create_directories(settings);
    } else if (c.text != nullptr) {
      std::string text = c.text;
      // The DEV placeholder is replaced by the fake dev root, so the named path matches a scanned
      // device.
      if (const auto at = text.find("DEV"); at != std::string::npos) text.replace(at, 3, roots_.dev);
      std::ofstream(settings) << text;
    }
    EXPECT_EQ(names(plat::telephonyLines(settings, roots_)), c.lines);
  }
}

}  // namespace
