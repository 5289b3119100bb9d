// The simulated device installation functions, driver update module and
// service manager.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "plat/devices.h"
#include "plat/module.h"
#include "plat/services.h"
#include "plat/winconst.h"
#include "zantest/temp_dir.h"

namespace {

using zantest::TempDir;
using zantest::writeFile;

// This class GUID is written into every seeded device and must match the ClassGUID that infClass
// reads from the test INF.
constexpr const char* kNetClass = "{4D36E972-E325-11CE-BFC1-08002BE10318}";

class Devices : public ::testing::Test {
 protected:
  // Each test gets its own device database and system module folder under a temporary directory;
  // TearDown restores empty paths and the default driver-update simulation.
  void SetUp() override {
    plat::setDeviceDatabase(dir_ / "devices");
    std::filesystem::create_directories(dir_ / "devices");
    plat::setSystemModuleFolder(dir_ / "system");
    std::filesystem::create_directories(dir_ / "system");
  }
  void TearDown() override {
    plat::setDeviceDatabase("");
    plat::setSystemModuleFolder("");
    plat::setDriverUpdateSimulation({});
  }
  // seed writes a DeviceRecord straight into the database; registered=false stands for a device
  // that is created but not registered.
  static void seed(const std::string& id, std::vector<std::string> ids, bool registered = true) {
    plat::DeviceRecord d;
    d.instanceId = id;
    d.classGuid = kNetClass;
    d.hardwareIds = std::move(ids);
    d.registered = registered;
    ASSERT_EQ(plat::writeDevice(d), plat::ERROR_SUCCESS);
  }
  // The INF uses CR LF line ends and has a comment line, a quoted value, an inline ';' comment
  // after Class, and a second Class key under [Manufacturer]. infClass must return "Net" from
  // [Version] only.
  std::string inf() const {
    const std::string file = dir_ / "netvrkza.inf";
    writeFile(file, "; the adapter\r\n[Version]\r\nSignature = \"$Windows NT$\"\r\n"
                    "Class = Net ; network adapters\r\nClassGUID = {4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
                    "[Manufacturer]\r\nClass=NotThis\r\n");
    return file;
  }
  TempDir dir_;
};

TEST_F(Devices, TheListEnumeratesRegisteredDevicesWithTheirIds) {
  seed("ROOT\\NET\\0001", {"ABC", "VRK_ZANDOR"});
  seed("ROOT\\NET\\0000", {});
  seed("ROOT\\NET\\0002", {"X"}, false);  // not registered: not present
  plat::DeviceInfoSet set;
  ASSERT_EQ(plat::DeviceInfoSet::presentDevices(set), plat::ERROR_SUCCESS);
  plat::DeviceInfo d;
  // Enumeration follows instance id, so 0000 comes first although it was seeded later, and the
  // unregistered 0002 is left out, which makes index 2 ERROR_NO_MORE_ITEMS.
  ASSERT_EQ(set.enumDevice(0, d), plat::ERROR_SUCCESS);
  EXPECT_EQ(d.instanceId, "ROOT\\NET\\0000");
  std::uint32_t required = 0;
  // A device with no hardware ids reports ERROR_INVALID_DATA.
  EXPECT_EQ(set.hardwareIds(d, nullptr, 0, &required), plat::ERROR_INVALID_DATA);
  ASSERT_EQ(set.enumDevice(1, d), plat::ERROR_SUCCESS);
  char small[4];
  EXPECT_EQ(set.hardwareIds(d, small, sizeof small, &required), plat::ERROR_INSUFFICIENT_BUFFER);
  // 16 = "ABC" plus NUL (4) + "VRK_ZANDOR" plus NUL (11) + the closing NUL of the multi-string
  // (1).
  EXPECT_EQ(required, 16u);
  char buffer[16];
  ASSERT_EQ(set.hardwareIds(d, buffer, sizeof buffer, &required), plat::ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, 16), std::string("ABC\0VRK_ZANDOR\0\0", 16));
  EXPECT_EQ(set.enumDevice(2, d), plat::ERROR_NO_MORE_ITEMS);
}

TEST_F(Devices, ACreatedDeviceReachesTheDatabaseWhenRegisteredAndLeavesWhenRemoved) {
  std::string guid;
  char name[32];
  std::uint32_t required = 0;
  ASSERT_EQ(plat::infClass(inf(), guid, name, sizeof name, &required), plat::ERROR_SUCCESS);
  EXPECT_EQ(guid, kNetClass);
  EXPECT_STREQ(name, "Net");
  // A 3-byte buffer cannot hold "Net" and its NUL, so the required size is 4.
  EXPECT_EQ(plat::infClass(inf(), guid, name, 3, &required), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, 4u);
  EXPECT_EQ(plat::infClass(dir_ / "none.inf", guid, name, sizeof name, &required), plat::ERROR_FILE_NOT_FOUND);
  writeFile(dir_ / "bad.inf", "[Version]\r\nClass=Net\r\n");
  // An INF whose [Version] has no ClassGUID is rejected as invalid data.
  EXPECT_EQ(plat::infClass(dir_ / "bad.inf", guid, name, sizeof name, &required), plat::ERROR_INVALID_DATA);

  seed("ROOT\\NET\\0000", {"OTHER"});
  plat::DeviceInfoSet set;
  ASSERT_EQ(plat::DeviceInfoSet::createList(guid, set), plat::ERROR_SUCCESS);
  plat::DeviceInfo d;
  ASSERT_EQ(set.createDevice(name, d), plat::ERROR_SUCCESS);
  // createDevice picks the next free instance number after the seeded 0000.
  EXPECT_EQ(d.instanceId, "ROOT\\NET\\0001");
  // 12 = "VRK_ZANDOR" (10) + its NUL + the closing NUL.
  ASSERT_EQ(set.setHardwareIds(d, "VRK_ZANDOR\0", 12), plat::ERROR_SUCCESS);
  // A created device reaches the database only when it is registered, so the count stays 1 until
  // registerDevice.
  EXPECT_EQ(plat::listDevices().size(), 1u);
  ASSERT_EQ(set.registerDevice(d), plat::ERROR_SUCCESS);
  auto all = plat::listDevices();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].hardwareIds, std::vector<std::string>{"VRK_ZANDOR"});
  EXPECT_TRUE(all[1].registered);
  ASSERT_EQ(set.removeDevice(d), plat::ERROR_SUCCESS);
  EXPECT_EQ(plat::listDevices().size(), 1u);
}

TEST_F(Devices, TheDriverUpdateModuleIsARealModuleInTheSystemFolder) {
  EXPECT_EQ(plat::systemModuleFolder(), dir_ / "system");
  std::uint32_t error = 0;
  // "newdev.dll" is looked up as newdev.so in the system folder; when it is absent the error
  // out-parameter gets ERROR_MOD_NOT_FOUND.
  EXPECT_FALSE(plat::Module("newdev.dll", &error));
  EXPECT_EQ(error, plat::ERROR_MOD_NOT_FOUND);

  std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/modules/newdev_without_update.so",
                             dir_ / "system/newdev.so");
  {
    plat::Module without("newdev.dll");
    ASSERT_TRUE(without);
    // A module that lacks the export returns a null symbol.
    EXPECT_EQ(without.symbol<void*>("UpdateDriverForPlugAndPlayDevicesA"), nullptr);
  }
  // A new file, not the unloaded one rewritten in place.
  std::filesystem::remove(dir_ / "system/newdev.so");
  std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/system/newdev.so", dir_ / "system/newdev.so");
  plat::Module newdev("newdev.dll");
  ASSERT_TRUE(newdev);
  using Update = int (*)(std::uint32_t, const char*, const char*, std::uint32_t, int*);
  const auto update = newdev.symbol<Update>("UpdateDriverForPlugAndPlayDevicesA");
  ASSERT_NE(update, nullptr);

  seed("ROOT\\NET\\0000", {"ABC", "VRK_ZANDOR"});
  seed("ROOT\\NET\\0001", {"vrk_zandor"});
  int reboot = 7;
  // The update assigns the INF to each device whose hardware ids include exactly "VRK_ZANDOR". It
  // returns 1 and writes 0 to the reboot flag.
  EXPECT_EQ(update(0, "VRK_ZANDOR", inf().c_str(), 1, &reboot), 1);
  EXPECT_EQ(reboot, 0);
  auto all = plat::listDevices();
  EXPECT_EQ(all[0].driverInf, inf());
  EXPECT_EQ(all[1].driverInf, "");  // ids compare exactly

  // {true, 0} makes the update report that a reboot is needed; {false, ERROR_GEN_FAILURE} makes it
  // fail and return 0.
  plat::setDriverUpdateSimulation({true, 0});
  EXPECT_EQ(update(0, "VRK_ZANDOR", inf().c_str(), 1, &reboot), 1);
  EXPECT_EQ(reboot, 1);
  plat::setDriverUpdateSimulation({false, plat::ERROR_GEN_FAILURE});
  EXPECT_EQ(update(0, "VRK_ZANDOR", inf().c_str(), 1, &reboot), 0);
  plat::setDriverUpdateSimulation({});
  // With no matching device the update returns 0; a null reboot pointer is accepted.
  EXPECT_EQ(update(0, "NOTHING", inf().c_str(), 1, nullptr), 0);
}

class Services : public ::testing::Test {
 protected:
  // Each test uses its own service database; TearDown restores the empty path and the default
  // simulation.
  void SetUp() override { plat::setServiceDatabase(dir_ / "services"); }
  void TearDown() override {
    plat::setServiceDatabase("");
    plat::setServiceSimulation({});
  }
  static plat::ServiceConfig config() {
    plat::ServiceConfig c;
    c.name = "zanioctl";
    c.displayName = "zanioctl";
    c.startType = plat::SERVICE_AUTO_START;
    c.imagePath = "/windows/system32/drivers/zanioctl.sys";
    c.loadOrderGroup = "Base";
    return c;
  }
  TempDir dir_;
};

TEST_F(Services, CreateStartStopAndADeletionDeferredToTheLastHandle) {
  plat::ServiceManager scm;
  ASSERT_EQ(plat::ServiceManager::open(scm), plat::ERROR_SUCCESS);
  plat::Service s;
  // Opening a service before it is created fails with ERROR_SERVICE_DOES_NOT_EXIST.
  EXPECT_EQ(scm.openService("ZANIOCTL", s), plat::ERROR_SERVICE_DOES_NOT_EXIST);
  ASSERT_EQ(scm.createService(config(), s), plat::ERROR_SUCCESS);
  plat::Service again;
  EXPECT_EQ(scm.createService(config(), again), plat::ERROR_SERVICE_EXISTS);
  auto r = plat::readServiceRecord("zanioctl");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->config.loadOrderGroup, "Base");
  EXPECT_EQ(r->config.startType, plat::SERVICE_AUTO_START);
  std::uint32_t state = 0;
  EXPECT_EQ(s.control(plat::SERVICE_CONTROL_STOP, &state), plat::ERROR_SERVICE_NOT_ACTIVE);
  ASSERT_EQ(s.start(), plat::ERROR_SUCCESS);
  EXPECT_EQ(s.start(), plat::ERROR_SERVICE_ALREADY_RUNNING);

  // With stopPendingQueries = 2, the stop reports STOP_PENDING, the next two queries stay pending,
  // and the third reports STOPPED.
  plat::setServiceSimulation({.stopPendingQueries = 2});
  ASSERT_EQ(s.control(plat::SERVICE_CONTROL_STOP, &state), plat::ERROR_SUCCESS);
  EXPECT_EQ(state, plat::SERVICE_STOP_PENDING);
  for (std::uint32_t expected : {plat::SERVICE_STOP_PENDING, plat::SERVICE_STOP_PENDING, plat::SERVICE_STOPPED}) {
    ASSERT_EQ(s.queryStatus(&state), plat::ERROR_SUCCESS);
    EXPECT_EQ(state, expected);
  }
  // failQueryWith makes queryStatus return the given error.
  plat::setServiceSimulation({.failQueryWith = plat::ERROR_ACCESS_DENIED});
  EXPECT_EQ(s.queryStatus(&state), plat::ERROR_ACCESS_DENIED);
  plat::setServiceSimulation({});

  ASSERT_EQ(scm.openService("zanioctl", again), plat::ERROR_SUCCESS);
  // remove only marks the service. A second remove through another handle gets
  // ERROR_SERVICE_MARKED_FOR_DELETE, and the record and the name stay taken until the last handle
  // closes.
  ASSERT_EQ(s.remove(), plat::ERROR_SUCCESS);
  EXPECT_EQ(again.remove(), plat::ERROR_SERVICE_MARKED_FOR_DELETE);
  s.close();
  plat::Service created;
  EXPECT_EQ(scm.createService(config(), created), plat::ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_TRUE(plat::readServiceRecord("zanioctl"));
  again.close();
  EXPECT_FALSE(plat::readServiceRecord("zanioctl"));
  EXPECT_EQ(scm.createService(config(), created), plat::ERROR_SUCCESS);
}

TEST_F(Services, RefusalsOnDemandAndNamesThatAreNoFile) {
  // refuseManager makes open fail and leaves the manager closed; each simulation set through
  // designated initializers keeps the other fields at their defaults.
  plat::setServiceSimulation({.refuseManager = true});
  plat::ServiceManager scm;
  EXPECT_EQ(plat::ServiceManager::open(scm), plat::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(scm.isOpen());
  // failStartWith makes start return the given error.
  plat::setServiceSimulation({.failStartWith = plat::ERROR_SERVICE_DISABLED});
  ASSERT_EQ(plat::ServiceManager::open(scm), plat::ERROR_SUCCESS);
  plat::Service s;
  ASSERT_EQ(scm.createService(config(), s), plat::ERROR_SUCCESS);
  EXPECT_EQ(s.start(), plat::ERROR_SERVICE_DISABLED);
  // Empty, "..", and names containing '/' or '\' are rejected with ERROR_INVALID_NAME.
  for (const char* bad : {"", "..", "a/b", "a\\b"}) {
    auto c = config();
    c.name = bad;
    plat::Service other;
    EXPECT_EQ(scm.createService(c, other), plat::ERROR_INVALID_NAME) << bad;
  }
}

}  // namespace
