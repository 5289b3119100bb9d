// The adapter device and the I/O-control service, over the platform's
// simulated device database, driver update module and service manager.
#include <optional>
#include <vector>

#include "fixture.h"
#include "zaninst/zaninst.h"

namespace zaninst_test {
namespace {

// The same class GUID that writeInf puts in the INF, so seeded devices and the INF name one class.
constexpr const char* kNetClass = "{4D36E972-E325-11CE-BFC1-08002BE10318}";

class Adapter : public InstallerTest {
 protected:
  // Writes a registered device record straight into the simulated database; the ASSERT only ends
  // this helper on failure, so the test goes on and a bad seed shows up in later checks.
  static void seed(const std::string& id, const std::vector<std::string>& ids) {
    plat::DeviceRecord d;
    d.instanceId = id;
    d.classGuid = kNetClass;
    d.hardwareIds = ids;
    d.registered = true;
    ASSERT_EQ(plat::writeDevice(d), plat::ERROR_SUCCESS);
  }
  // Each device as "<ids joined by +>" and, when a driver is installed,
  // " <- <INF file name>".
  static std::vector<std::string> devices() {
    std::vector<std::string> out;
    for (const auto& d : plat::listDevices()) {
      std::string s;
      // Joins the ids with "+" and leaves no leading separator, so a device with no ids gives the
      // empty string that the cases expect.
      for (const auto& id : d.hardwareIds) s += (s.empty() ? "" : "+") + id;
      if (!d.driverInf.empty()) s += " <- " + fs::path(d.driverInf).filename().string();
      out.push_back(s);
    }
    return out;
  }
};

TEST_F(Adapter, InstallOverSeededDatabases) {
  using Seed = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    Seed seeded;
    Newdev newdev;
    plat::DriverUpdateSimulation update;
    bool inf;
    int result;
    int reboot;
    std::vector<std::string> after;
  };
  // Result codes are compared as they stand: 0 is success, and each failing path has its own code.
  const Case cases[] = {
      {"none: one created", {}, Newdev::Real, {}, true, 0, 0, {"VRK_ZANDOR <- netvrkza.inf"}},
      {"none, a restart asked for", {}, Newdev::Real, {true, 0}, true, 0, 1, {"VRK_ZANDOR <- netvrkza.inf"}},
      {"present: updated, no second", {{"ABC", "VRK_ZANDOR"}}, Newdev::Real, {}, true, 0, 0,
       {"ABC+VRK_ZANDOR <- netvrkza.inf"}},
      {"ids compare with case", {{"vrk_zandor"}}, Newdev::Real, {}, true, 0, 0,
       {"vrk_zandor", "VRK_ZANDOR <- netvrkza.inf"}},
      {"a device without ids is passed over", {{}, {"VRK_ZANDOR"}}, Newdev::Real, {}, true, 0, 0,
       {"", "VRK_ZANDOR <- netvrkza.inf"}},
      {"the update of a new device fails: it goes again", {{"OTHER"}}, Newdev::Real,
       {false, plat::ERROR_GEN_FAILURE}, true, 500, 0, {"OTHER"}},
      {"no INF: no class for a new device", {}, Newdev::Real, {}, false, 500, 0, {}},
      {"the update of the present device fails", {{"VRK_ZANDOR"}}, Newdev::Real,
       {true, plat::ERROR_GEN_FAILURE}, true, 300, 0, {"VRK_ZANDOR"}},
      {"no driver update module", {}, Newdev::Missing, {}, true, 100, 0, {}},
      {"a module without the update function", {{"VRK_ZANDOR"}}, Newdev::WithoutUpdate, {}, true, 200, 0,
       {"VRK_ZANDOR"}},
  };
  // Each case rebuilds the device folder and the INF, so nothing a previous case created, updated
  // or removed carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "devices");
    fs::create_directories(dir_ / "devices");
    fs::remove(install("netvrkza.inf"));
    if (c.inf) writeInf();
    // Seeds get instance ids ROOT\NET\0000, ROOT\NET\0001 and so on. The suffix is just the index
    // after "000", so it only stays four digits for up to ten seeds.
    for (std::size_t i = 0; i < c.seeded.size(); ++i) seed("ROOT\\NET\\000" + std::to_string(i), c.seeded[i]);
    placeNewdev(c.newdev);
    // The simulation decides how the driver update module's update call behaves, including whether
    // it asks for a restart and what error it returns.
    plat::setDriverUpdateSimulation(c.update);
    // 7 is neither expected value, so a case expecting 0 or 1 proves the function wrote the flag.
    int reboot = 7;
    EXPECT_EQ(NT2000InstallNdisDriver(&reboot), c.result);
    EXPECT_EQ(reboot, c.reboot);
    // The device list checks side effects. A failed update of a new device leaves only the seeded
    // "OTHER", so the created device does not remain. A lower-case "vrk_zandor" is not matched, so
    // a second device is created.
    EXPECT_EQ(devices(), c.after);
  }
  // No place for the restart flag: nothing is written.
  plat::setDriverUpdateSimulation({true, 0});
  placeNewdev(Newdev::Real);
  // With a restart asked for and no flag pointer, the install still returns 0 and writes nowhere.
  EXPECT_EQ(NT2000InstallNdisDriver(nullptr), 0);
}

// Devices 0000 and 0003 carry "VRK_ZANDOR" exactly; 0001 differs only in case and 0002 has no ids.
TEST_F(Adapter, RemovalRemovesEveryMatchingDevice) {
  seed("ROOT\\NET\\0000", {"VRK_ZANDOR"});
  seed("ROOT\\NET\\0001", {"vrk_zandor"});
  seed("ROOT\\NET\\0002", {});
  seed("ROOT\\NET\\0003", {"ABC", "VRK_ZANDOR"});
  EXPECT_EQ(NT2000RemoveNdisDriver(), 0);
  // Only the exact-case matches are gone, whatever other ids they carry; the list keeps database
  // order.
  EXPECT_EQ(devices(), (std::vector<std::string>{"vrk_zandor", ""}));
  // A second removal with nothing left to match still returns 0.
  EXPECT_EQ(NT2000RemoveNdisDriver(), 0);
  // No device database at all: the list cannot be had, and says why.
  fs::remove_all(dir_ / "devices");
  // The platform error is compared as an int because the function returns int.
  EXPECT_EQ(NT2000RemoveNdisDriver(), static_cast<int>(plat::ERROR_PATH_NOT_FOUND));
}

class IoctlService : public InstallerTest {
 protected:
  // windir is pointed at an absolute folder under the test directory, so the driver's image path
  // lands inside it.
  void SetUp() override {
    InstallerTest::SetUp();
    const char* w = getenv("windir");
    // std::optional separates an unset windir from an empty one, so TearDown can restore either
    // exactly.
    oldWindir_ = w ? std::optional<std::string>(w) : std::nullopt;
    setenv("windir", (dir_ / "windows").c_str(), 1);
  }
  void TearDown() override {
    if (oldWindir_)
      setenv("windir", oldWindir_->c_str(), 1);
    else
      unsetenv("windir");
    InstallerTest::TearDown();
  }
  // A present service, running.
  static void seedRunning() {
    plat::ServiceRecord r;
    r.config.name = "zanioctl";
    // "old" lets a later check tell whether a replacing create rewrote the configuration.
    r.config.imagePath = "old";
    r.state = plat::SERVICE_RUNNING;
    ASSERT_EQ(plat::writeServiceRecord(r), plat::ERROR_SUCCESS);
  }
  std::optional<std::string> oldWindir_;
  plat::ManualClock clock_;
};

TEST_F(IoctlService, CreateInstallsTheKernelDriverAndStartsIt) {
  // With no simulated delays, creation finishes without the clock ever advancing, so took is 0.
  const auto [result, took] = runOnClock(clock_, 250, [] { return CreateIoctlDriver(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(took, 0u);
  const auto r = plat::readServiceRecord("zanioctl");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->config.name, "zanioctl");
  EXPECT_EQ(r->config.displayName, "zanioctl");
  EXPECT_EQ(r->config.type, plat::SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(r->config.startType, plat::SERVICE_AUTO_START);
  EXPECT_EQ(r->config.errorControl, plat::SERVICE_ERROR_NORMAL);
  EXPECT_EQ(r->config.loadOrderGroup, "Base");
  EXPECT_EQ(r->config.dependencies, "");
  EXPECT_EQ(r->config.account, "");
  // The image path is built from windir plus system32/drivers/zanioctl.sys.
  EXPECT_EQ(r->config.imagePath, dir_ / "windows/system32/drivers/zanioctl.sys");
  EXPECT_EQ(r->state, plat::SERVICE_RUNNING);
}

// The stop waits on the platform clock, one status query every 250 ms, at
// most 120 of them.
TEST_F(IoctlService, StopWaitsAreBoundedOnTheClock) {
  struct Case {
    const char* what;
    bool present;
    plat::ServiceSimulation sim;
    bool holdOldHandle;  // another holder keeps the old service open
    bool create;         // CreateIoctlDriver, else RemoveIoctlDriver
    int result;
    std::uint64_t took;
    std::optional<std::uint32_t> stateAfter;  // nullopt: no service left
  };
  // With this many stop-pending answers the stop is never reported within the wait.
  const std::uint32_t never = UINT32_MAX;
  // took is always a multiple of the 250 ms step. Three pending queries take 1000 ms (four steps)
  // and two take 750 ms. A stop that never comes takes 30000 ms, 120 steps. A query that fails
  // after one step takes 250 ms.
  const Case cases[] = {
      {"replace with a slow stop", true, {.stopPendingQueries = 3}, false, true, 1, 1000, plat::SERVICE_RUNNING},
      {"replace, the old name still held", true, {.stopPendingQueries = 1}, true, true, 0, 500,
       plat::SERVICE_STOPPED},
      {"replace, the stop never comes", true, {.stopPendingQueries = never}, false, true, 0, 30000,
       plat::SERVICE_STOPPED},
      {"remove with a slow stop", true, {.stopPendingQueries = 2}, false, false, 1, 750, std::nullopt},
      {"remove, the stop never comes", true, {.stopPendingQueries = never}, false, false, 0, 30000, std::nullopt},
      {"remove, a query fails", true, {.stopPendingQueries = 5, .failQueryWith = plat::ERROR_ACCESS_DENIED},
       false, false, 0, 250, std::nullopt},
      {"remove, the delete fails", true, {.failDeleteWith = plat::ERROR_ACCESS_DENIED}, false, false, 0, 0,
       plat::SERVICE_STOPPED},
      {"remove, none installed", false, {}, false, false, 1, 0, std::nullopt},
      {"remove, no manager", true, {.refuseManager = true}, false, false, 0, 0, plat::SERVICE_RUNNING},
      {"create, no manager", false, {.refuseManager = true}, false, true, 0, 0, std::nullopt},
      {"create, the start fails", false, {.failStartWith = plat::ERROR_SERVICE_DISABLED}, false, true, 0, 0,
       plat::SERVICE_STOPPED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "services");
    if (c.present) seedRunning();
    // The manager and service handles are declared outside the if, so the held handle stays open
    // through the call and is closed at the end of the loop.
    plat::ServiceManager manager;
    plat::Service held;
    if (c.holdOldHandle) {
      ASSERT_EQ(plat::ServiceManager::open(manager), plat::ERROR_SUCCESS);
      ASSERT_EQ(manager.openService("zanioctl", held), plat::ERROR_SUCCESS);
    }
    plat::setServiceSimulation(c.sim);
    const auto [result, took] =
        runOnClock(clock_, 250, [&] { return c.create ? CreateIoctlDriver() : RemoveIoctlDriver(); });
    // The simulation is cleared before the record is read, so the read sees no refusal or injected
    // failure.
    plat::setServiceSimulation({});
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(took, c.took);
    const auto r = plat::readServiceRecord("zanioctl");
    // nullopt on either side means no service record is left.
    EXPECT_EQ(r ? std::optional(r->state) : std::nullopt, c.stateAfter);
    // A successful create over a present service must have rewritten its configuration.
    if (r && c.create && c.result == 1) {
      EXPECT_NE(r->config.imagePath, "old");
    }
    held.close();
  }
}

TEST_F(IoctlService, NoServiceWithoutAnAbsoluteSystemFolder) {
  // Empty, bare relative, dot-relative and unset windir must all be refused. TearDown restores the
  // caller's value afterwards.
  for (const char* windir : {"", "windows", "./windows", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(windir ? windir : "(unset)");
    if (windir)
      setenv("windir", windir, 1);
    else
      unsetenv("windir");
    EXPECT_EQ(CreateIoctlDriver(), 0);
    EXPECT_FALSE(plat::readServiceRecord("zanioctl"));
  }
}

}  // namespace
}  // namespace zaninst_test
