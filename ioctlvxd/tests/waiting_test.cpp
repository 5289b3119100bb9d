// Readers that wait for packets: woken by a packet, let go by a detach,
// a close or an unload, and never left waiting for ever.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "zantest/eventually.h"
#include "ioctl_fixture.h"
#include "plat/vxd.h"

using zantest::eventually;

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

// Holds a thread inside a signal handler, wherever it was blocked, until
// let go: a reader woken by a detach is kept from taking its wake-up.
std::atomic<bool> g_held{false};
std::atomic<bool> g_letGo{false};

void holdHere(int) {
  g_held.store(true);
  const timespec pause{0, 1'000'000};
  while (!g_letGo.load()) nanosleep(&pause, nullptr);
}

class HeldThread {
 public:
  explicit HeldThread(std::function<Answer()> work) {
    struct sigaction sa {};
    sa.sa_handler = holdHere;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, &old_);
    g_held = false;
    g_letGo = false;
    thread_ = std::thread([this, work = std::move(work)] {
      self_.set_value(pthread_self());
      done_.set_value(work());
    });
    id_ = self_.get_future().get();
    answer_ = done_.get_future();
  }
  ~HeldThread() {
    letGo();
    if (thread_.joinable()) thread_.join();
    sigaction(SIGUSR2, &old_, nullptr);
  }
  bool hold() {
    pthread_kill(id_, SIGUSR2);
    return eventually([] { return g_held.load(); });
  }
  void letGo() { g_letGo = true; }
  std::future<Answer>& answer() { return answer_; }

 private:
  struct sigaction old_ {};
  std::promise<pthread_t> self_;
  std::promise<Answer> done_;
  std::future<Answer> answer_;
  pthread_t id_{};
  std::thread thread_;
};

// A reader of the first attachment is woken by the detach; before it runs,
// the same handle attaches again and waits anew. The new wait must not take
// the old reader's wake-up: the old one ends with 87, the new one waits on
// until a packet comes.
TEST_F(WaitingTest, AWaitAfterAReattachCannotTakeAnOldReadersWakeUp) {
  const std::uint32_t oldCookie = cookie_;
  HeldThread old([h = owner_, oldCookie] { return ioctl(h, IOCTL_ZAN_WAIT_PACKET, words({1, oldCookie}), 8); });
  ASSERT_TRUE(blocked(1, 1));
  plat::vmm::Semaphore* oldSemaphore = semaphore();
  ASSERT_TRUE(old.hold());
  ASSERT_TRUE(ioctl(owner_, IOCTL_ZAN_DETACH).ok);
  cookie_ = attach(owner_);
  auto fresh = waitAsync();
  // Both readers blocked: the held one, and the new one in its wait.
  ASSERT_TRUE(eventually([&] {
    plat::vmm::Semaphore* now = semaphore();
    return plat::vmm::semaphoreBlocked(oldSemaphore) + (now != oldSemaphore ? plat::vmm::semaphoreBlocked(now) : 0) ==
           2;
  })) << "the new reader waits";
  old.letGo();
  const bool oldEnded = old.answer().wait_for(kBound) == std::future_status::ready;
  if (!oldEnded) {
    // Its wake-up was taken: free it so the test can end.
    while (old.answer().wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
      plat::vmm::signalSemaphore(oldSemaphore);
  }
  EXPECT_TRUE(oldEnded) << "the old reader's wake-up was taken by the new one";
  EXPECT_EQ(old.answer().get().error, plat::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(fresh.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "the new reader waits on";
  ASSERT_TRUE(indicate(9));
  ASSERT_EQ(fresh.wait_for(kBound), std::future_status::ready);
  const Answer a = fresh.get();
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.out, words({1, cookie_}));
}

// Two openers: only the owner's own detach or close lets its readers go;
// the other opener's close or detach leaves them waiting.
TEST_F(WaitingTest, OnlyTheOwnersOwnCloseLetsItsReadersGo) {
  const std::uint32_t other = open();
  auto reader = waitAsync();
  ASSERT_TRUE(blocked(1, 1));
  EXPECT_EQ(ioctl(other, IOCTL_ZAN_DETACH).error, plat::ERROR_INVALID_FUNCTION);
  EXPECT_EQ(ioctl(other, IOCTL_ZAN_WAIT_PACKET, words({1, cookie_}), 8).error, plat::ERROR_INVALID_FUNCTION);
  ASSERT_TRUE(plat::closeDevice(other));
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(blocked(1, 1));
  ASSERT_TRUE(plat::closeDevice(owner_));
  ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(reader.get().error, plat::ERROR_INVALID_PARAMETER);
  // The next opener attaches and is woken by its packets alone.
  owner_ = open();
  cookie_ = attach(owner_);
  auto next = waitAsync();
  ASSERT_TRUE(blocked(1, 1));
  ASSERT_TRUE(indicate(4));
  ASSERT_EQ(next.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(next.get().ok);
}

}  // namespace
}  // namespace zanioctl::testing
