// The adapter's configuration query and the release call at application
// time.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "ioctl_fixture.h"
#include "plat/module.h"
#include "plat/vxd.h"

namespace zanioctl::testing {
namespace {

// data starts filled with kFill so a test can see how far the device wrote into it.
struct Query {
  bool found = false;
  std::uint32_t id = 0, value2 = 0, value3 = 0, length = 0, a = 0, b = 0, c = 0, d = 0;
  std::uint8_t byte = 0;
  Bytes data = Bytes(kConfigDataSize, kFill);
};

class ConfigQueryTest : public IoctlFixture {
 protected:
  Query query(const std::array<std::uint8_t, 6>& address) {
    Query q;
    q.found = adapter().table()->IoctlQueryAdapterConfig(address.data(), &q.id, &q.value2, &q.value3, &q.byte,
                                                         &q.length, q.data.data(), &q.a, &q.b, &q.c, &q.d);
    return q;
  }
};

TEST_F(ConfigQueryTest, OnlyTheConfiguredAddressGetsTheConfiguration) {
  makeAdapter();
  adapter().registerWithDevice();
  const auto mine = adapter().options().address;
  auto other = mine;
  // Flipping the low bit of the last byte gives an address that differs from the adapter's in one
  // place only.
  other[5] ^= 1;
  // A registered adapter still has no configuration until one is sent through the device.
  EXPECT_FALSE(query(mine).found) << "nothing configured yet";

  const std::uint32_t h = open();
  attach(h);
  const ConfigInput in;
  // The configure request reaches the adapter's configureEntry, which logs what the device passed
  // on.
  ASSERT_TRUE(ioctl(h, IOCTL_ZAN_CONFIGURE, in.bytes()).ok);
  EXPECT_EQ(adapter().configurations().back(), (TestAdapter::Configuration{in.id, in.value2, in.value3, in.byte,
                                                                          in.data(), in.a, in.b, in.c, in.d}));

  const Query q = query(mine);
  ASSERT_TRUE(q.found);
  EXPECT_EQ(std::vector<std::uint32_t>({q.id, q.value2, q.value3, q.length, q.a, q.b, q.c, q.d}),
            std::vector<std::uint32_t>({in.id, in.value2, in.value3, in.length, in.a, in.b, in.c, in.d}));
  EXPECT_EQ(q.byte, in.byte);
  EXPECT_EQ(Bytes(q.data.begin(), q.data.begin() + in.length), in.data());
  // The byte just past the stored length must still hold kFill, so the copy stopped at that
  // length.
  EXPECT_EQ(q.data[in.length], kFill) << "no more than the stored length is copied";
  EXPECT_FALSE(query(other).found);
}

// The tid of the application-time worker, learnt from a call of our own.
std::atomic<long> g_appyThread{0};

TEST_F(ConfigQueryTest, ReleaseCallsTheLibraryOnTheApplicationTimeThread) {
  // The library is opened before the release so its call count and records can be read afterwards.
  plat::Module rel16("zanrel16.dll");  // kept loaded so its record stays
  ASSERT_TRUE(rel16) << plat::lastModuleError();
  auto count = rel16.symbol<std::uint32_t (*)()>("zanrel16CallCount");
  auto call = rel16.symbol<bool (*)(std::uint32_t, std::uint8_t*, std::uint32_t, std::uint32_t*, std::int64_t*)>(
      "zanrel16Call");
  ASSERT_TRUE(count && call);
  const std::uint32_t before = count();

  makeAdapter();
  adapter().registerWithDevice();
  // A call of the test's own is queued at application time to learn the worker's thread id.
  plat::vmm::callAtAppyTime([](std::uintptr_t) { g_appyThread = ::syscall(SYS_gettid); }, 0, 0);
  adapter().table()->IoctlScheduleRelease(nullptr);
  // Waiting for the application-time queue to drain ensures both queued calls have run before the
  // checks.
  plat::vmm::waitAppyTimeIdle();

  ASSERT_EQ(count(), before + 1);
  std::uint8_t args[8] = {};
  std::uint32_t argBytes = 0;
  std::int64_t thread = 0;
  // The record at index before is the one made by this release; it carries the adapter's 6-byte
  // address as its arguments.
  ASSERT_TRUE(call(before, args, sizeof args, &argBytes, &thread));
  EXPECT_EQ(argBytes, 6u);
  EXPECT_TRUE(std::equal(args, args + 6, adapter().options().address.begin()));
  EXPECT_EQ(thread, g_appyThread.load());
  // The library call must not run on the test's own thread.
  EXPECT_NE(thread, ::syscall(SYS_gettid));
}

TEST_F(ConfigQueryTest, TheDeviceAnswersItsServicesAndSaysItIsPresent) {
  std::uintptr_t version = 0;
  ASSERT_TRUE(plat::vxdCall("ZANIOCTL", ZANIOCTL_Get_Version, &version));
  EXPECT_EQ(version, 0x0100u);
  std::uintptr_t none = 0;
  // The descriptor lists two services, so service number 2 is past the end and the call fails.
  EXPECT_FALSE(plat::vxdCall("ZANIOCTL", 2, &none));
  makeAdapter();
  EXPECT_TRUE(adapter().table()->IoctlIsPresent());
}

}  // namespace
}  // namespace zanioctl::testing
