// Thousands of packets between an adapter thread, a reader and a writer:
// each one arrives once and in order, and goes back to the adapter once.
#include <atomic>
#include <random>
#include <thread>

#include "ioctl_fixture.h"

namespace zanioctl::testing {
namespace {

constexpr std::uint32_t kPackets = 10000;
constexpr std::uint32_t kSends = 2000;
// The pool is far smaller than kPackets, so the adapter hits PoolEmpty and must wait for the
// reader to give packets back.
constexpr std::uint32_t kPool = 64;

class TrafficTest : public IoctlFixture {
 protected:
  void SetUp() override {
    TestAdapter::Options o;
    o.poolSize = kPool;
    makeAdapter(o);
    adapter().registerWithDevice();
    reader_ = open();
    // reader_ is both reader and writer; its cookie names the block for every wait.
    cookie_ = attach(reader_);
  }

  // Indicates kPackets packets, each carrying its index; refused ones are
  // counted, not retried.
  void runAdapter(std::atomic<std::uint32_t>& refused) {
    // i moves on after Queued or Refused. After PoolEmpty the same index is tried again once a
    // packet is free.
    for (std::uint32_t i = 0; i < kPackets;) {
      // Sizes run from 64 to 463: i = 401 gives 65, which runReader checks against the index in
      // the first word.
      Bytes data(64 + i % 400);
      put32(data, 0, i);
      switch (adapter().indicate(data)) {
        case TestAdapter::Indication::Queued: ++i; break;
        case TestAdapter::Indication::Refused: ++refused, ++i; break;
        case TestAdapter::Indication::PoolEmpty:
          // An ASSERT failure here returns from runAdapter and stops indicating.
          ASSERT_TRUE(adapter().waitForFreePacket(10000)) << "the reader stopped taking packets";
          break;
      }
    }
  }

  // Waits and reads until the device says the reader is gone or every
  // packet came; gives the indices read.
  std::vector<std::uint32_t> runReader() {
    std::vector<std::uint32_t> got;
    // 1600 is above the largest packet, 463 bytes, so no read is refused for size.
    Bytes out(1600);
    while (got.size() < kPackets) {
      // A failed wait, as after a detach, ends the reader.
      if (!ioctl(reader_, IOCTL_ZAN_WAIT_PACKET, words({1, cookie_}), 8).ok) break;
      std::uint32_t bytes = 0;
      // Drains the queue until a read fails.
      while (plat::deviceIoControl(reader_, IOCTL_ZAN_READ_PACKET, nullptr, 0, out.data(), 1600, &bytes)) {
        EXPECT_EQ(bytes, 64 + get32(out, 0) % 400);
        got.push_back(get32(out, 0));
      }
      // Only FN, an empty queue, sends the reader back to wait; any other error ends it.
      if (plat::lastDeviceError() != plat::ERROR_INVALID_FUNCTION) break;
    }
    return got;
  }

  // Sends on reader_ while it also reads, each packet carrying its index in front.
  void runWriter() {
    Bytes packet(200, 0x5A);
    for (std::uint32_t i = 0; i < kSends; ++i) {
      put32(packet, 0, i);
      ASSERT_TRUE(ioctl(reader_, IOCTL_ZAN_SEND_PACKET, packet).ok);
    }
  }

  std::uint32_t reader_ = 0;
  std::uint32_t cookie_ = 0;
};

TEST_F(TrafficTest, EveryPacketArrivesOnceInOrderAndGoesBackOnce) {
  std::atomic<std::uint32_t> refused{0};
  std::vector<std::uint32_t> got;
  // Adapter, writer and reader run at once on one attachment.
  std::thread adapterThread([&] { runAdapter(refused); });
  std::thread writer([&] { runWriter(); });
  std::thread reader([&] { got = runReader(); });
  adapterThread.join();
  writer.join();
  reader.join();

  // The reader stays attached throughout, so nothing may be refused.
  EXPECT_EQ(refused.load(), 0u);
  ASSERT_EQ(got.size(), kPackets);
  for (std::uint32_t i = 0; i < kPackets; ++i) ASSERT_EQ(got[i], i);
  // Checks serials 0 to kPackets - 1: each copied once and returned once.
  for (std::uint32_t s = 0; s < kPackets; ++s) {
    ASSERT_EQ(adapter().copies(s), 1u) << s;
    ASSERT_EQ(adapter().returns(s), 1u) << s;
  }
  EXPECT_EQ(adapter().misuses(), 0u);
  // Every pool packet is back when all threads are done.
  EXPECT_EQ(adapter().freePackets(), kPool);
  const auto sent = adapter().sent();
  ASSERT_EQ(sent.size(), kSends);
  for (std::uint32_t i = 0; i < kSends; ++i) ASSERT_EQ(get32(sent[i], 0), i);
}

// The reader detaches at a random point: from then on packets are refused,
// and those still queued go back unread.
TEST_F(TrafficTest, ADetachAtARandomPointLosesNoPacketAndReturnsNoneTwice) {
  // The seed is traced so a failing detach point can be replayed.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Detaches after between 1 and kPackets - 1 packets, never before the first or after the last.
  const std::uint32_t detachAfter = std::uniform_int_distribution<std::uint32_t>(1, kPackets - 1)(rng);

  std::atomic<std::uint32_t> refused{0};
  std::atomic<std::uint32_t> read{0};
  std::vector<std::uint32_t> got;
  std::thread adapterThread([&] { runAdapter(refused); });
  std::thread detacher([&] {
    while (read.load() < detachAfter && adapter().returnOrder().size() < detachAfter) std::this_thread::yield();
    EXPECT_TRUE(ioctl(reader_, IOCTL_ZAN_DETACH).ok);
  });
  std::thread reader([&] {
    Bytes out(1600);
    for (;;) {
      // After the detach, the wait fails and the reader leaves its loop.
      if (!ioctl(reader_, IOCTL_ZAN_WAIT_PACKET, words({1, cookie_}), 8).ok) break;
      std::uint32_t bytes = 0;
      while (plat::deviceIoControl(reader_, IOCTL_ZAN_READ_PACKET, nullptr, 0, out.data(), 1600, &bytes)) {
        got.push_back(get32(out, 0));
        ++read;
      }
    }
  });
  detacher.join();
  reader.join();
  adapterThread.join();

  // The packets read form the prefix 0, 1, 2 and so on.
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i) << "read in order";
  std::uint32_t copied = 0;
  for (std::uint32_t s = 0; s < kPackets; ++s) {
    const std::uint32_t r = adapter().returns(s), f = adapter().refusals(s), c = adapter().copies(s);
    // A packet is either returned or refused, exactly once; a copy happens only to a returned
    // packet.
    ASSERT_EQ(r + f, 1u) << "packet " << s << " is returned or refused, once";
    ASSERT_LE(c, r) << s;
    copied += c;
  }
  EXPECT_EQ(copied, got.size());
  // Every packet not given back was refused.
  EXPECT_EQ(refused.load(), kPackets - adapter().returnOrder().size());
  EXPECT_EQ(adapter().misuses(), 0u);
  EXPECT_EQ(adapter().freePackets(), kPool);
}

}  // namespace
}  // namespace zanioctl::testing
