// Readers that wait for packets: woken by a packet, let go by a detach,
// a close or an unload, and never left waiting for ever.
#include <chrono>
#include <future>

#include "zantest/eventually.h"
#include "ioctl_fixture.h"
#include "plat/vxd.h"

namespace zanioctl::testing {
namespace {

constexpr auto kBound = std::chrono::seconds(10);

class WaitingTest : public IoctlFixture {
 protected:
  void SetUp() override {
    makeAdapter();
    adapter().registerWithDevice();
    owner_ = open();
    cookie_ = attach(owner_);
  }

  std::future<Answer> waitAsync(std::uint32_t code = IOCTL_ZAN_WAIT_PACKET) {
    const Bytes in = code == IOCTL_ZAN_WAIT_PACKET ? words({1, cookie_}) : Bytes{};
    const std::uint32_t outSize = code == IOCTL_ZAN_WAIT_PACKET ? 8 : 64;
    return std::async(std::launch::async, [=, h = owner_] { return ioctl(h, code, in, outSize); });
  }

  plat::vmm::Semaphore* semaphore() { return adapter().block()->semaphore; }
  // True once n readers are blocked and at least `begun` waits began.
  bool blocked(std::size_t n, std::uint64_t begun = 0) {
    return eventually([&] {
      return plat::vmm::semaphoreBlocked(semaphore()) == n && plat::vmm::semaphoreWaitsBegun(semaphore()) >= begun;
    });
  }

  std::uint32_t owner_ = 0;
  std::uint32_t cookie_ = 0;
};

TEST_F(WaitingTest, AWaitEndsWhenAPacketIsQueued) {
  auto waiter = waitAsync();
  ASSERT_TRUE(blocked(1));
  ASSERT_TRUE(indicate(12));
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  const Answer a = waiter.get();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.bytes, 8u);
  EXPECT_EQ(a.out, words({1, cookie_}));
  EXPECT_EQ(ioctl(owner_, IOCTL_ZAN_READ_PACKET, {}, 64).bytes, 12u);
}

// A packet that came while no one waited is answered at once, not left
// lying until the next one comes.
TEST_F(WaitingTest, AWaitWithAPacketAlreadyQueuedAnswersAtOnce) {
  ASSERT_TRUE(indicate(12));
  ASSERT_TRUE(indicate(13));
  ASSERT_TRUE(ioctl(owner_, IOCTL_ZAN_READ_PACKET, {}, 64).ok);
  const Answer a = ioctl(owner_, IOCTL_ZAN_WAIT_PACKET, words({1, cookie_}), 8);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(plat::vmm::semaphoreWaitsBegun(semaphore()), 0u);
}

// Every reader is let go, each with 87, whichever way the owner goes.
TEST_F(WaitingTest, EveryWaiterEndsWith87WhenTheOwnerGoes) {
  enum class How { Detach, Close, Unregister, Unload };
  for (const How how : {How::Detach, How::Close, How::Unregister, How::Unload}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto first = waitAsync();
    auto second = waitAsync(IOCTL_ZAN_READ_PACKET_WAIT);
    ASSERT_TRUE(blocked(2));
    switch (how) {
      case How::Detach: ASSERT_TRUE(ioctl(owner_, IOCTL_ZAN_DETACH).ok); break;
      case How::Close: ASSERT_TRUE(plat::closeDevice(owner_)); break;
      case How::Unregister: adapter().unregister(); break;
      case How::Unload:
        ASSERT_TRUE(plat::unloadDevice("ZANIOCTL"));
        adapter().deviceGone();
        break;
    }
    for (auto* f : {&first, &second}) {
      ASSERT_EQ(f->wait_for(kBound), std::future_status::ready);
      EXPECT_EQ(f->get().error, plat::ERROR_INVALID_PARAMETER);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(WaitingTest, AReleaseWithoutAPacketLetsTheWaiterWaitOn) {
  auto waiter = waitAsync();
  ASSERT_TRUE(blocked(1, 1));
  ASSERT_TRUE(ioctl(owner_, IOCTL_ZAN_RELEASE_WAIT).ok);
  ASSERT_TRUE(blocked(1, 2)) << "the waiter waits again";
  ASSERT_TRUE(indicate(5));
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(waiter.get().ok);
}

TEST_F(WaitingTest, AReadThatWaitsWaitsOnceThenGives1) {
  auto reader = waitAsync(IOCTL_ZAN_READ_PACKET_WAIT);
  ASSERT_TRUE(blocked(1, 1));
  ASSERT_TRUE(ioctl(owner_, IOCTL_ZAN_RELEASE_WAIT).ok);
  ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
  const Answer a = reader.get();
  EXPECT_EQ(a.error, plat::ERROR_INVALID_FUNCTION);
  EXPECT_EQ(a.bytes, 0u);
  EXPECT_EQ(plat::vmm::semaphoreWaitsBegun(semaphore()), 1u);
}

TEST_F(WaitingTest, AReadThatWaitsGetsThePacketThatWokeIt) {
  auto reader = waitAsync(IOCTL_ZAN_READ_PACKET_WAIT);
  ASSERT_TRUE(blocked(1));
  std::uint32_t serial = 0;
  ASSERT_TRUE(indicate(33, &serial));
  ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
  const Answer a = reader.get();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.bytes, 33u);
  EXPECT_EQ(adapter().returns(serial), 1u);
}

}  // namespace
}  // namespace zanioctl::testing
