// Every DeviceIoControl code against the device's state, as one table.
#include <sys/mman.h>
#include <unistd.h>

#include <optional>

#include "ioctl_fixture.h"

namespace zanioctl::testing {
namespace {

using Entry = TestAdapter::Entry;
// Being outside 0..255 it matches no real byte, which is why expected outputs are int rather than
// uint8_t.
constexpr int kAny = -1;  // an output byte the table does not fix (the cookie)

// Which of prepare's two handles holds the attachment: none, caller_ (the handle every case's
// ioctl uses) or other_.
enum class Owner { None, Caller, Other };

// The device before a case. The defaults (registered, mode 1, no configured id, no owner) are
// kFree. A nonzero configuredId is set through other_, which then detaches.
struct State {
  bool registered = true;
  std::uint8_t mode = 1;
  std::uint32_t configuredId = 0;
  Owner owner = Owner::None;
};

// One row: setup, code, input, output size, the expected error (OK meaning success), byte count,
// output bytes, and the adapter calls made after prepare cleared them.
struct Case {
  const char* name;
  State setup;
  std::uint32_t code;
  Bytes in;
  std::uint32_t outSize;
  std::uint32_t result;
  std::uint32_t bytes;
  std::vector<int> out;  // empty: every byte keeps the fill
  std::vector<Entry> calls;
};

// The expected attach answer. id and the default Options value1 go in little-endian, then mode and
// the six default address bytes. The cookie is kAny and every other byte is kFill. For example, id
// 7 puts 07 00 00 00 at kAttachId.
std::vector<int> attachOut(std::uint32_t id, std::uint8_t mode) {
  const TestAdapter::Options o;
  std::vector<int> out(kAttachSize, kFill);
  for (int i = 0; i < 4; ++i) {
    out[kAttachId + i] = static_cast<std::uint8_t>(id >> (8 * i));
    out[kAttachCookie + i] = kAny;
    out[kAttachValue1 + i] = static_cast<std::uint8_t>(o.value1 >> (8 * i));
  }
  out[kAttachMode] = mode;
  for (int i = 0; i < 6; ++i) out[kAttachAddress + i] = o.address[i];
  return out;
}

// A zeroed input with id in its first four bytes. Passing 23 as size gives the short-input row.
Bytes attachIn(std::uint32_t id, std::size_t size = kAttachSize) {
  Bytes in(size, 0);
  put32(in, 0, id);
  return in;
}

// ConfigInput defaults with only length changed. A size of 295, below kConfigureSize, leaves out
// the A to D words, which gives the short-input row.
Bytes config(std::uint32_t length, std::size_t size = kConfigureSize) {
  ConfigInput c;
  c.length = length;
  return c.bytes(size);
}

const std::uint32_t kNoSuchCode = 0x8000002C;
// OK is compared both with a.error and, through c.result == OK, with a.ok.
constexpr std::uint32_t OK = plat::ERROR_SUCCESS, FN = plat::ERROR_INVALID_FUNCTION,
                        PARAM = plat::ERROR_INVALID_PARAMETER, NOTSUP = plat::ERROR_NOT_SUPPORTED;
const State kUnregistered{false, 1, 0, Owner::None};
const State kFree{};
const State kMine{true, 1, 0, Owner::Caller};
const State kMineMode0{true, 0, 0, Owner::Caller};
const State kTheirs{true, 1, 0, Owner::Other};
// Another handle configured id 7 and detached, so the device is free but keeps 7. Attaching with 0
// or 7 then answers 7, and 5 is refused.
const State kId7{true, 1, 7, Owner::None};

// PACKET_LENGTH rows fail with FN on a short buffer even while unregistered, yet succeed for a
// non-owner. They write four zero bytes and leave bytes 4 and 5 at kFill.
const Case kCases[] = {
    {"attach unregistered", kUnregistered, IOCTL_ZAN_ATTACH, attachIn(0), 24, PARAM, 0, {}, {}},
    {"attach short input", kFree, IOCTL_ZAN_ATTACH, attachIn(0, 23), 24, PARAM, 0, {}, {}},
    {"attach short output", kFree, IOCTL_ZAN_ATTACH, attachIn(0), 23, PARAM, 0, {}, {}},
    {"attach second handle", kTheirs, IOCTL_ZAN_ATTACH, attachIn(0), 24, FN, 0, {}, {}},
    {"attach again by the owner", kMine, IOCTL_ZAN_ATTACH, attachIn(0), 24, FN, 0, {}, {}},
    {"attach naming 5 when 7", kId7, IOCTL_ZAN_ATTACH, attachIn(5), 24, FN, 0, {}, {}},
    {"attach naming 0 when 7", kId7, IOCTL_ZAN_ATTACH, attachIn(0), 24, OK, 24, attachOut(7, 1), {}},
    {"attach naming 7 when 7", kId7, IOCTL_ZAN_ATTACH, attachIn(7), 24, OK, 24, attachOut(7, 1), {}},
    {"attach naming 7 unconfigured", kFree, IOCTL_ZAN_ATTACH, attachIn(7), 24, FN, 0, {}, {}},
    {"attach in mode 0", State{true, 0, 0, Owner::None}, IOCTL_ZAN_ATTACH, attachIn(0), 24, OK, 24,
     attachOut(0, 0), {}},
    {"the unused code", kMine, IOCTL_ZAN_UNUSED, {}, 0, NOTSUP, 0, {}, {}},
    {"an unknown code", kMine, kNoSuchCode, {}, 0, NOTSUP, 0, {}, {}},
    {"an unknown code unregistered", kUnregistered, 0x12345678, {}, 0, NOTSUP, 0, {}, {}},
    {"configure by another", kTheirs, IOCTL_ZAN_CONFIGURE, config(5), 0, FN, 0, {}, {}},
    {"configure with no owner", kFree, IOCTL_ZAN_CONFIGURE, config(5), 0, FN, 0, {}, {}},
    {"wait by another", kTheirs, IOCTL_ZAN_WAIT_PACKET, words({1, 0}), 8, FN, 0, {}, {}},
    {"release by another", kTheirs, IOCTL_ZAN_RELEASE_WAIT, {}, 0, FN, 0, {}, {}},
    {"configure in mode 0", kMineMode0, IOCTL_ZAN_CONFIGURE, config(5), 0, PARAM, 0, {}, {}},
    {"configure length 257", kMine, IOCTL_ZAN_CONFIGURE, config(257), 0, PARAM, 0, {}, {}},
    {"configure short input", kMine, IOCTL_ZAN_CONFIGURE, config(5, 295), 0, PARAM, 0, {}, {}},
    {"configure length 256", kMine, IOCTL_ZAN_CONFIGURE, config(256), 0, OK, 0, {}, {Entry::Configure}},
    {"detach by another", kTheirs, IOCTL_ZAN_DETACH, {}, 0, FN, 0, {}, {}},
    {"detach with no owner", kFree, IOCTL_ZAN_DETACH, {}, 0, FN, 0, {}, {}},
    {"detach in mode 1", kMine, IOCTL_ZAN_DETACH, {}, 0, OK, 0, {}, {Entry::Configure}},
    {"detach in mode 0", kMineMode0, IOCTL_ZAN_DETACH, {}, 0, OK, 0, {}, {}},
    {"wait with a wrong block", kMine, IOCTL_ZAN_WAIT_PACKET, words({1, 0}), 8, PARAM, 0, {}, {}},
    {"wait with a short input", kMine, IOCTL_ZAN_WAIT_PACKET, Bytes(7, 0), 8, PARAM, 0, {}, {}},
    {"release with no reader", kMine, IOCTL_ZAN_RELEASE_WAIT, {}, 0, PARAM, 0, {}, {}},
    {"read an empty queue", kMine, IOCTL_ZAN_READ_PACKET, {}, 64, FN, 0, {}, {}},
    {"read by another", kTheirs, IOCTL_ZAN_READ_PACKET, {}, 64, FN, 0, {}, {}},
    {"read and wait by another", kTheirs, IOCTL_ZAN_READ_PACKET_WAIT, {}, 64, FN, 0, {}, {}},
    {"send by another", kTheirs, IOCTL_ZAN_SEND_PACKET, Bytes{1, 2, 3}, 0, FN, 0, {}, {}},
    {"send by the owner", kMine, IOCTL_ZAN_SEND_PACKET, Bytes{1, 2, 3}, 0, OK, 0, {}, {Entry::Send}},
    {"length unregistered", kUnregistered, IOCTL_ZAN_PACKET_LENGTH, Bytes(4, 0), 4, FN, 0, {}, {}},
    {"length short input", kFree, IOCTL_ZAN_PACKET_LENGTH, Bytes(3, 0), 4, FN, 0, {}, {}},
    {"length short output", kFree, IOCTL_ZAN_PACKET_LENGTH, Bytes(4, 0), 3, FN, 0, {}, {}},
    {"length of nothing", kTheirs, IOCTL_ZAN_PACKET_LENGTH, Bytes(4, 0), 6, OK, 4, {0, 0, 0, 0, kFill, kFill}, {}},
};

class DispatchTest : public IoctlFixture {
 protected:
  // Builds a fresh adapter and device state for one case, opening two handles on it.
  void prepare(const State& s) {
    TestAdapter::Options o;
    // A configured id forces mode 1, since the table shows configure refused with PARAM in mode 0.
    o.mode = s.configuredId ? 1 : s.mode;
    makeAdapter(o);
    adapter().registerWithDevice();
    caller_ = open();
    other_ = open();
    // Configure and detach run before the owner attaches, so kId7 ends with no owner but id 7
    // kept.
    if (s.configuredId) {
      attach(other_);
      ConfigInput c;
      c.id = s.configuredId;
      ASSERT_TRUE(ioctl(other_, IOCTL_ZAN_CONFIGURE, c.bytes()).ok);
      ASSERT_TRUE(ioctl(other_, IOCTL_ZAN_DETACH).ok);
    }
    if (s.owner == Owner::Caller) attach(caller_);
    if (s.owner == Owner::Other) attach(other_);
    // Unregistering comes after the attaches, which need a registered adapter.
    if (!s.registered) adapter().unregister();
    // Drops the Configure and other calls made during setup, so calls() holds only what the case's
    // ioctl caused.
    adapter().clearCalls();
  }

  std::uint32_t caller_ = 0, other_ = 0;
};

TEST_F(DispatchTest, EveryCodeAgainstTheDevicesState) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    prepare(c.setup);
    const Answer a = ioctl(caller_, c.code, c.in, c.outSize);
    EXPECT_EQ(a.ok, c.result == OK);
    EXPECT_EQ(a.error, c.result);
    EXPECT_EQ(a.bytes, c.bytes);
    // Compares every byte of the outSize buffer. An empty c.out means the device must leave all of
    // them at kFill.
    for (std::size_t i = 0; i < a.out.size(); ++i) {
      const int want = c.out.empty() ? kFill : c.out[i];
      if (want != kAny) {
        EXPECT_EQ(a.out[i], want) << "output byte " << i;
      }
    }
    EXPECT_EQ(adapter().calls(), c.calls);
    // Unloads the device each round, so the next prepare starts from nothing.
    TearDown();
  }
}

TEST_F(DispatchTest, TheCookieOfTheAttachNamesTheBlockForTheWait) {
  // The cookie from the attach must be nonzero.
  prepare(kFree);
  const std::uint32_t cookie = attach(caller_);
  EXPECT_NE(cookie, 0u);
  // A packet is queued first, so the right wait answers at once instead of blocking.
  ASSERT_TRUE(indicate(10));
  const Answer wrong = ioctl(caller_, IOCTL_ZAN_WAIT_PACKET, words({1, cookie + 1}), 8);
  EXPECT_EQ(wrong.error, PARAM);
  // A wait with the right cookie echoes its 8-byte input {1, cookie}.
  const Answer right = ioctl(caller_, IOCTL_ZAN_WAIT_PACKET, words({1, cookie}), 8);
  ASSERT_TRUE(right.ok);
  EXPECT_EQ(right.bytes, 8u);
  EXPECT_EQ(right.out, words({1, cookie}));
}

// The length goes to the output; the 4-byte input is only read, so one
// that ends a page, with nothing mapped behind it, is safe.
TEST_F(DispatchTest, PacketLengthNeverWritesPastItsFourByteInput) {
  prepare(kMine);
  ASSERT_TRUE(indicate(300));
  // Two pages are mapped and the second is made PROT_NONE. The 4-byte input sits at the very end
  // of the first page, so touching any byte past it faults.
  const long page = ::sysconf(_SC_PAGESIZE);
  void* map = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(map);
  ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
  std::uint8_t* in = base + page - 4;
  std::uint8_t out[4] = {kFill, kFill, kFill, kFill};
  std::uint32_t bytes = 0;
  // Calls deviceIoControl directly, because the ioctl helper takes its input as a Bytes vector.
  EXPECT_TRUE(plat::deviceIoControl(caller_, IOCTL_ZAN_PACKET_LENGTH, in, 4, out, 4, &bytes));
  EXPECT_EQ(bytes, 4u);
  // The 300-byte packet's length comes back little-endian in the output.
  EXPECT_EQ(get32(Bytes(out, out + 4), 0), 300u);
  ::munmap(map, 2 * page);
}

}  // namespace
}  // namespace zanioctl::testing
