// The platform's way to the device: its name, handles, and what a call
// reports.
#include <cstring>
#include <latch>
#include <thread>

#include "ioctl_fixture.h"
#include "plat/module.h"

namespace zanioctl::testing {
namespace {

using DevicePathTest = IoctlFixture;

// Only the prefix of backslash, backslash, dot, backslash followed by the device name opens, in
// either case or with a .VXD suffix; a bare name, an empty or unknown name, separators inside the
// name, the question-mark prefix and a longer name each fail with ERROR_FILE_NOT_FOUND.
TEST_F(DevicePathTest, OnlyTheDeviceFormOfANameOpens) {
  for (const char* path : {"ZANIOCTL", "\\\\.\\", "\\\\.\\NOSUCHDV", "\\\\.\\ZAN/IOCTL", "\\\\.\\..\\ZANIOCTL",
                           "\\\\?\\ZANIOCTL", "\\\\.\\ZANIOCTLX"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(plat::openDevice(path), plat::INVALID_DEVICE_HANDLE);
    EXPECT_EQ(plat::lastDeviceError(), plat::ERROR_FILE_NOT_FOUND);
  }
  for (const char* path : {"\\\\.\\ZANIOCTL", "\\\\.\\zanioctl", "\\\\.\\ZANIOCTL.VXD"}) {
    SCOPED_TRACE(path);
    const std::uint32_t h = plat::openDevice(path);
    EXPECT_NE(h, plat::INVALID_DEVICE_HANDLE);
    EXPECT_TRUE(plat::closeDevice(h));
  }
}

TEST_F(DevicePathTest, HandlesAreNeverReusedAndAClosedOneIsRefused) {
  const std::uint32_t first = open();
  ASSERT_TRUE(plat::closeDevice(first));
  const std::uint32_t second = open();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, first);
  std::uint32_t bytes = 7;
  // bytes starts at 7 so the test sees the failed call reset it to 0.
  EXPECT_FALSE(plat::deviceIoControl(first, IOCTL_ZAN_PACKET_LENGTH, nullptr, 0, nullptr, 0, &bytes));
  EXPECT_EQ(plat::lastDeviceError(), plat::ERROR_INVALID_HANDLE);
  EXPECT_EQ(bytes, 0u);
  // A closed handle cannot be closed again.
  EXPECT_FALSE(plat::closeDevice(first));
  EXPECT_EQ(plat::lastDeviceError(), plat::ERROR_INVALID_HANDLE);
  EXPECT_TRUE(plat::closeDevice(second));
}

// The exported descriptor is read straight from the loaded module and checked field by field;
// serviceCount 2 matches the two services it lists.
TEST_F(DevicePathTest, TheDescriptorBlockDescribesTheDevice) {
  plat::Module module("ZANIOCTL.vxd");
  ASSERT_TRUE(module) << plat::lastModuleError();
  const auto* ddb = module.symbol<const plat::VxdDescriptorBlock*>("ZANIOCTL_DDB");
  ASSERT_NE(ddb, nullptr);
  EXPECT_EQ(ddb->ddkVersion, 0x400u);
  EXPECT_EQ(ddb->deviceId, 0x3894u);
  EXPECT_EQ(ddb->majorVersion, 1);
  EXPECT_EQ(ddb->minorVersion, 0);
  EXPECT_EQ(std::memcmp(ddb->name, "ZANIOCTL", 8), 0);
  EXPECT_EQ(ddb->initOrder, 0x80000000u);
  EXPECT_EQ(ddb->serviceCount, 2u);
  EXPECT_EQ(ddb->v86Api, nullptr);
  EXPECT_EQ(ddb->pmApi, nullptr);
}

// A device loaded again after an unload starts from nothing.
TEST_F(DevicePathTest, AnUnloadedDeviceStartsAfresh) {
  makeAdapter();
  adapter().registerWithDevice();
  attach(open());
  // Destroying the adapter unregisters its block before the device is unloaded.
  adapter_.reset();
  ASSERT_TRUE(plat::unloadDevice("ZANIOCTL"));
  // A second unload fails because the device is no longer loaded.
  EXPECT_FALSE(plat::unloadDevice("ZANIOCTL"));
  makeAdapter();
  adapter().registerWithDevice();
  // A nonzero attach after reloading shows that the new registration and handle work on the fresh
  // device.
  EXPECT_NE(attach(open()), 0u);
}

// The first open, registration and query may come at once: the device
// starts once, and a start that lost the race never wipes a registration.
TEST_F(DevicePathTest, TheFirstOpenRegistrationAndQueryRaceSafely) {
  // Twenty rounds give the three threads different interleavings of the device's lazy start.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    makeAdapter();  // loads the device; nothing has started it yet
    // The latch lets all three threads go at once, so each may be the first to reach the device.
    std::latch go(3);
    std::uint32_t handle = 0;
    // queried starts true, so the expectation below passes only if the query ran and returned
    // false.
    bool queried = true;
    std::thread opener([&] {
      go.arrive_and_wait();
      handle = plat::openDevice(kDevicePath);
    });
    std::thread registrar([&] {
      go.arrive_and_wait();
      adapter().registerWithDevice();
    });
    std::thread asker([&] {
      go.arrive_and_wait();
      std::uint32_t v[8];
      std::uint8_t byte = 0, data[kConfigDataSize];
      queried = adapter().table()->IoctlQueryAdapterConfig(adapter().options().address.data(), &v[0], &v[1], &v[2],
                                                           &byte, &v[3], data, &v[4], &v[5], &v[6], &v[7]);
    });
    opener.join();
    registrar.join();
    asker.join();
    EXPECT_FALSE(queried) << "nothing configured";
    ASSERT_NE(handle, plat::INVALID_DEVICE_HANDLE);
    EXPECT_NE(attach(handle), 0u) << "the registration stands";
    // Each round tears down by hand, so the next makeAdapter loads a device that nothing has
    // started.
    TearDown();
  }
}

}  // namespace
}  // namespace zanioctl::testing
