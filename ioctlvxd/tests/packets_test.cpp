// Packets through the queue: refused without a reader, handed back on a
// detach, never cut short, and no adapter call once the adapter is gone.
#include "ioctl_fixture.h"

namespace zanioctl::testing {
namespace {

using Entry = TestAdapter::Entry;

// owner_ is opened but not attached; each test attaches it when it needs to.
class PacketsTest : public IoctlFixture {
 protected:
  void SetUp() override {
    makeAdapter();
    adapter().registerWithDevice();
    owner_ = open();
  }
  // Reads the head packet's length, which is 0 when the queue is empty.
  std::uint32_t length(std::uint32_t h) {
    const Answer a = ioctl(h, IOCTL_ZAN_PACKET_LENGTH, Bytes(4, 0), 4);
    EXPECT_TRUE(a.ok);
    return get32(a.out, 0);
  }
  std::uint32_t owner_ = 0;
};

TEST_F(PacketsTest, AnIndicationWithNoReaderIsRefusedAndNothingIsQueued) {
  std::uint32_t serial = 0;
  // Nothing is attached yet, so the packet is refused and the pool stays full.
  EXPECT_FALSE(indicate(40, &serial));
  EXPECT_EQ(adapter().refusals(serial), 1u);
  EXPECT_EQ(adapter().freePackets(), adapter().options().poolSize);
  EXPECT_EQ(length(owner_), 0u);
  attach(owner_);
  // After attaching, the queue is still empty, so the read fails with FN.
  EXPECT_EQ(ioctl(owner_, IOCTL_ZAN_READ_PACKET, {}, 100).error, plat::ERROR_INVALID_FUNCTION);
  EXPECT_TRUE(adapter().calls().empty());
}

TEST_F(PacketsTest, ADetachHandsEveryPacketBackHeadFirstAndResetsTheAdapter) {
  attach(owner_);
  std::vector<std::uint32_t> serials(3);
  // Packets of 20, 21 and 22 bytes; length reports the head, 20.
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(indicate(20 + i, &serials[i]));
  EXPECT_EQ(length(owner_), 20u);
  ASSERT_TRUE(ioctl(owner_, IOCTL_ZAN_DETACH).ok);
  EXPECT_EQ(adapter().returnOrder(), serials);
  // Three Returns in arrival order, then one Configure with an all-zero configuration.
  EXPECT_EQ(adapter().calls(), (std::vector<Entry>{Entry::Return, Entry::Return, Entry::Return, Entry::Configure}));
  EXPECT_EQ(adapter().configurations().back(), (TestAdapter::Configuration{0, 0, 0, 0, {}, 0, 0, 0, 0}));
  EXPECT_EQ(adapter().freePackets(), adapter().options().poolSize);
  EXPECT_EQ(length(owner_), 0u);
}

TEST_F(PacketsTest, AReadIntoASmallBufferLeavesThePacketWholeForTheNextRead) {
  attach(owner_);
  std::uint32_t serial = 0;
  ASSERT_TRUE(indicate(100, &serial, 7));
  // One byte short: PARAM, nothing copied, and the packet stays at the head.
  const Answer small = ioctl(owner_, IOCTL_ZAN_READ_PACKET, {}, 99);
  EXPECT_EQ(small.error, plat::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(small.bytes, 0u);
  EXPECT_EQ(small.out, Bytes(99, kFill));
  EXPECT_EQ(adapter().copies(serial), 0u);
  EXPECT_EQ(length(owner_), 100u);

  // A larger buffer takes all 100 bytes, 7 through 106, and byte 100 keeps kFill.
  const Answer whole = ioctl(owner_, IOCTL_ZAN_READ_PACKET, {}, 150);
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.bytes, 100u);
  for (std::uint32_t i = 0; i < 100; ++i) ASSERT_EQ(whole.out[i], static_cast<std::uint8_t>(7 + i)) << i;
  EXPECT_EQ(whole.out[100], kFill);
  EXPECT_EQ(adapter().returns(serial), 1u);
  EXPECT_EQ(adapter().copies(serial), 1u);
  EXPECT_EQ(length(owner_), 0u);
}

TEST_F(PacketsTest, PacketsAreReadInTheOrderTheyCame) {
  attach(owner_);
  // Packet i is i + 1 bytes long and starts with i * 10, so sizes and first bytes show the order.
  for (std::uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(indicate(1 + i, nullptr, i * 10));
  for (std::uint8_t i = 0; i < 5; ++i) {
    const Answer a = ioctl(owner_, IOCTL_ZAN_READ_PACKET, {}, 16);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.bytes, 1u + i);
    EXPECT_EQ(a.out[0], i * 10);
  }
  EXPECT_EQ(adapter().misuses(), 0u);
}

TEST_F(PacketsTest, WrittenPacketsGoStraightToTheAdapter) {
  attach(owner_);
  const Bytes packet{9, 8, 7, 6, 5};
  ASSERT_TRUE(ioctl(owner_, IOCTL_ZAN_SEND_PACKET, packet).ok);
  EXPECT_EQ(adapter().sent(), std::vector<Bytes>{packet});
}

// Once the adapter has unregistered it may be gone: the owner's detach or
// close touches none of its entries, yet clears the ownership, so a new
// registration finds the device free.
TEST_F(PacketsTest, AfterUnregistrationTheOwnerLetsGoWithoutCallingTheAdapter) {
  // Both rounds share one fixture. Each round attaches owner_, and the close round reopens owner_
  // for the next one.
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "close" : "detach");
    attach(owner_);
    std::vector<std::uint32_t> serials(2);
    ASSERT_TRUE(indicate(10, &serials[0]));
    ASSERT_TRUE(indicate(11, &serials[1]));
    adapter().unregister();
    EXPECT_EQ(adapter().returnOrder(), serials) << "unregistering hands the queue back";
    // Drops the returns made by unregister, so only the detach or close is checked.
    adapter().clearCalls();

    if (byClose) {
      EXPECT_TRUE(plat::closeDevice(owner_));
      owner_ = open();
    } else {
      EXPECT_TRUE(ioctl(owner_, IOCTL_ZAN_DETACH).ok);
    }
    EXPECT_TRUE(adapter().calls().empty());

    // A new handle's attach succeeds only if the old owner's release cleared the ownership.
    adapter().registerWithDevice();
    const std::uint32_t next = open();
    EXPECT_NE(attach(next), 0u);
    ASSERT_TRUE(ioctl(next, IOCTL_ZAN_DETACH).ok);
    // Closes and clears, so the next round starts with owner_ the only open handle.
    plat::closeDevice(next);
    adapter().clearCalls();
  }
}

TEST_F(PacketsTest, AFlushForgetsTheQueueWithoutHandingItBack) {
  attach(owner_);
  ASSERT_TRUE(indicate(10));
  // Calls the device table's flush entry directly, with nullptr.
  adapter().table()->IoctlFlushQueue(nullptr);
  EXPECT_EQ(length(owner_), 0u);
  EXPECT_TRUE(adapter().calls().empty());
  // No Return call is made and the pool stays one short.
  EXPECT_EQ(adapter().freePackets(), adapter().options().poolSize - 1) << "the adapter takes it back itself";
}

}  // namespace
}  // namespace zanioctl::testing
