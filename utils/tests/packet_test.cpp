/*
 * Unit tests for Packet, a fixed-size buffer that holds a data window at an offset, with 128 bytes
 * of headroom before the window by default. The tests cover construction, ids, copying and
 * assignment, reset, edits at both ends of the data, refused edits, alignment and timestamps.
 * Helpers build heap packets from byte runs and read back two things: the visible window, and the
 * buffer start, which is the data pointer minus the offset. The table-driven tests give every edit
 * a fresh packet and its own AssertCounter over a TraceEnv. Timestamp tests move time with a
 * plat::ManualClock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "assert_counter.h"
#include "plat/clock.h"
#include "zan/packet.h"

namespace {

using zantest::AssertCounter;
using zantest::TraceEnv;
using Bytes = std::vector<unsigned char>;

// Returns n bytes counting up from start, each truncated to unsigned char, so seq(3, 254) gives
// 254, 255, 0.
Bytes seq(int n, int start = 0) {
  Bytes b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[std::size_t(i)] = static_cast<unsigned char>(start + i);
  return b;
}

// Copies only the visible window, from data() for length() bytes, so headroom and bytes past the
// end never take part in comparisons.
Bytes bytesOf(const Packet& p) { return Bytes(p.data(), p.data() + p.length()); }

// Recovers the start of the underlying buffer so tests can check that data() equals buffer plus
// offset, and can memcmp whole buffers.
const unsigned char* bufferOf(const Packet& p) { return p.data() - p.offset(); }

// Heap packets: an access beyond the object is caught by ASan.
std::unique_ptr<Packet> packetOf(const Bytes& b) {
  return std::make_unique<Packet>(b.data(), int(b.size()));
}

// A default packet has no data and sits at offset 128. While empty it converts to a null pointer
// and operator! yields 1. Its links, broadcast flag and time to die all start cleared.
TEST(Packet, NewPacketIsEmptyWithHeadroom) {
  Packet p;
  EXPECT_EQ(p.offset(), 128);
  EXPECT_EQ(p.length(), 0);
  EXPECT_EQ(p.frameSize(), 0);
  EXPECT_EQ(p.transmitSize(), 0);
  EXPECT_EQ(p.dataType(), 0);
  EXPECT_EQ(!p, 1);
  EXPECT_EQ(static_cast<unsigned char*>(p), nullptr);
  EXPECT_EQ(p.next(), nullptr);
  EXPECT_EQ(p.prev(), nullptr);
  EXPECT_FALSE(p.ThisIsBroadcast());
  EXPECT_EQ(p.TimeToDie(), 0u);
}

// Each of the three constructor overloads copies the bytes in. The frame size follows the length,
// transmitSize stays 0, and the pointer conversion now yields data().
TEST(Packet, ConstructedFromBytes) {
  Bytes src = seq(10);
  for (auto* p : {new Packet(src.data(), 10),
                  new Packet(const_cast<unsigned char*>(src.data()), 10),
                  new Packet(reinterpret_cast<char*>(src.data()), 10)}) {
    EXPECT_EQ(bytesOf(*p), src);
    EXPECT_EQ(p->length(), 10);
    EXPECT_EQ(p->frameSize(), 10);
    EXPECT_EQ(p->transmitSize(), 0);
    EXPECT_EQ(p->offset(), 128);
    EXPECT_EQ(!*p, 0);
    EXPECT_EQ(static_cast<unsigned char*>(*p), p->data());
    delete p;
  }
  // No source: the length is claimed over zeros, never over stale bytes.
  Packet z(static_cast<const unsigned char*>(nullptr), 4);
  EXPECT_EQ(bytesOf(z), Bytes(4, 0));
}

// Eight threads each create 2000 packets and record their ids, and the set of all ids must hold
// 16000 members, so no id is handed out twice under concurrent construction.
TEST(Packet, IdsAreUniqueAcrossThreads) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      // Each packet is destroyed right after getId, so an id must stay unique even when the
      // allocator hands back the same memory.
      for (int i = 0; i < kEach; ++i) ids[std::size_t(t)].push_back(std::make_unique<Packet>()->getId());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint32_t> all;
  for (auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
}

// The copy constructor takes every field, id and timestamp included. Copy assignment takes the
// contents, timestamp and next link, but keeps the target's id, broadcast flag, time to die and
// prev link.
TEST(Packet, CopyKeepsIdAndStampAssignmentKeepsOwnIdentity) {
  plat::ManualClock clock;
  auto a = packetOf(seq(20));
  a->ThisIsBroadcast(true);
  a->TimeToDie(77);
  a->dataType(5);
  a->transmitSize(9);
  *a += 3;  // offset 131: the copy must rebase data onto its own buffer
  Packet other;
  a->next(&other);
  a->prev(&other);

  // The whole 4352-byte buffers are compared below, so the copy must carry the headroom bytes as
  // well as the visible window.
  auto copy = std::make_unique<Packet>(*a);
  EXPECT_EQ(copy->getId(), a->getId());
  EXPECT_EQ(copy->timestampValue(), a->timestampValue());
  EXPECT_EQ(copy->offset(), 131);
  // The data pointer must point into the copy's own buffer at offset 131, not into the source's
  // memory.
  EXPECT_EQ(copy->data(), bufferOf(*copy) + 131);
  // seq(20) with three bytes dropped leaves 17 bytes starting at 3.
  EXPECT_EQ(bytesOf(*copy), seq(17, 3));
  EXPECT_TRUE(copy->ThisIsBroadcast());
  EXPECT_EQ(copy->TimeToDie(), 77u);
  EXPECT_EQ(copy->prev(), &other);
  EXPECT_EQ(std::memcmp(bufferOf(*copy), bufferOf(*a), Packet::BufferSize), 0);

  // Advancing the clock before b is built gives b a different stamp, so the later equality proves
  // that assignment took a's stamp.
  clock.advance(5);
  auto b = std::make_unique<Packet>();
  const std::uint32_t ownId = b->getId();
  const std::int64_t ownStamp = b->timestampValue();
  EXPECT_NE(ownStamp, a->timestampValue());
  Packet* ownPrev = a.get();
  b->prev(ownPrev);
  b->TimeToDie(1);
  *b = *a;
  EXPECT_EQ(b->getId(), ownId);                          // kept
  EXPECT_FALSE(b->ThisIsBroadcast());                    // kept
  EXPECT_EQ(b->TimeToDie(), 1u);                         // kept
  EXPECT_EQ(b->prev(), ownPrev);                         // kept
  EXPECT_EQ(b->timestampValue(), a->timestampValue());  // taken
  EXPECT_EQ(b->next(), &other);                          // taken
  EXPECT_EQ(b->dataType(), 5);
  EXPECT_EQ(b->transmitSize(), 9);
  EXPECT_EQ(b->offset(), 131);
  EXPECT_EQ(b->data(), bufferOf(*b) + 131);
  EXPECT_EQ(bytesOf(*b), seq(17, 3));
}

// initialize() returns offset, length, frame size, transmit size, data type and next link to their
// defaults, and keeps the id, prev link and time to die. The byte overloads also restore offset
// 128 after the earlier drop of 5.
TEST(Packet, InitializeResetsContentsButNotIdentity) {
  auto p = packetOf(seq(30));
  p->dataType(3);
  p->transmitSize(4);
  Packet other;
  p->next(&other);
  p->prev(&other);
  p->TimeToDie(9);
  const std::uint32_t id = p->getId();

  p->initialize();
  EXPECT_EQ(p->offset(), 128);
  EXPECT_EQ(p->length(), 0);
  EXPECT_EQ(p->frameSize(), 0);
  EXPECT_EQ(p->transmitSize(), 0);
  EXPECT_EQ(p->dataType(), 0);
  EXPECT_EQ(p->next(), nullptr);
  EXPECT_EQ(p->prev(), &other);
  EXPECT_EQ(p->TimeToDie(), 9u);
  EXPECT_EQ(p->getId(), id);

  *p += 5;
  // The seq temporary lives until the end of the full expression, so its bytes are still valid
  // while they are copied.
  p->initialize(seq(6, 100).data(), 6);
  EXPECT_EQ(p->offset(), 128);
  EXPECT_EQ(bytesOf(*p), seq(6, 100));
  EXPECT_EQ(p->frameSize(), 6);
  // The char overload takes exactly 3 bytes of the literal and leaves out its terminating zero.
  p->initialize("abc", 3);
  EXPECT_EQ(bytesOf(*p), (Bytes{'a', 'b', 'c'}));
}

// Edits at and around a packet's boundaries, each from a packet made
// by `make`, ending in the expected bytes, length, offset and frame size.
struct EditCase {
  // Passed to SCOPED_TRACE so that a failure names its case.
  const char* name;
  std::function<std::unique_ptr<Packet>()> make;
  std::function<void(Packet&)> edit;
  // Gives both the expected contents and, through its size, the expected length.
  Bytes bytes;
  // Checked against offset() and also against data() minus the buffer start.
  int offset;
  int frameSize;
};

// Start for the cases that begin from a default packet: no data, offset 128, frame size 0.
std::unique_ptr<Packet> empty() { return std::make_unique<Packet>(); }

// Appends grow the length but leave the frame size as it was. Prepends, the length and frame-size
// setters and += of a packet change the frame size. Drops with += n and -= n move the offset
// without touching it.
TEST(Packet, EditTable) {
  TraceEnv env;
  const Bytes ten = seq(10), three = {0xA1, 0xA2, 0xA3};
  // Two traces. In "append at 4", 13 bytes are followed by 3 written at index 4, which sets the
  // length to 7 and cuts the tail. In "prepend 5 onto 4", -= 124 leaves offset 4, so prepend
  // returns 22 and nothing changes.
  const EditCase cases[] = {
      {"append byte", empty, [](Packet& p) { p.append(0x11); p += static_cast<unsigned char>(0x22); },
       {0x11, 0x22}, 128, 0},
      {"append 10 then 3 at the end", empty,
       [&](Packet& p) { p.append(ten.data(), 10, 0); p.append(three.data(), 3, 0); },
       [&] { Bytes b = ten; b.insert(b.end(), three.begin(), three.end()); return b; }(), 128, 0},
      {"append at 4 resets the length", empty,
       [&](Packet& p) { p.append(ten.data(), 10, 0); p.append(three.data(), 3, 0); p.append(three.data(), 3, 4); },
       {0, 1, 2, 3, 0xA1, 0xA2, 0xA3}, 128, 0},
      {"append with null source writes nothing", [&] { return packetOf(ten); },
       [](Packet& p) { p.append(nullptr, 3, 0); }, seq(10), 128, 10},
      {"append text", empty,
       [](Packet& p) { p += reinterpret_cast<const unsigned char*>("hi"); p += static_cast<const unsigned char*>(nullptr); },
       {'h', 'i'}, 128, 0},
      {"append packet adds its frame size", [&] { return packetOf(three); },
       [&](Packet& p) { Packet q(ten.data(), 10); p += q; },
       [&] { Bytes b = three; b.insert(b.end(), ten.begin(), ten.end()); return b; }(), 128, 13},
      {"append empty packet still adds its frame size", [&] { return packetOf(three); },
       [](Packet& p) { Packet q; q.frameSize(7); p += q; }, {0xA1, 0xA2, 0xA3}, 128, 10},
      {"drop 4 then take 4 back", [&] { return packetOf(ten); },
       [](Packet& p) { p += 4; p -= 4; }, seq(10), 128, 10},
      {"drop 4", [&] { return packetOf(ten); }, [](Packet& p) { p += 4; }, seq(6, 4), 132, 10},
      {"drop the whole packet", [&] { return packetOf(ten); }, [](Packet& p) { p += 10; }, {}, 138, 10},
      {"++ and --", [&] { return packetOf(ten); },
       [](Packet& p) { ++p; ++p; --p; }, seq(9, 1), 129, 10},
      {"take headroom", [&] { return packetOf(three); }, [](Packet& p) { p -= 128; },
       [&] { Bytes b(128, 0); b.insert(b.end(), three.begin(), three.end()); return b; }(), 0, 3},
      {"prepend bytes", [&] { return packetOf(three); },
       [](Packet& p) { const unsigned char h[2] = {1, 2}; EXPECT_EQ(p.prepend(h, 2), 0); },
       {1, 2, 0xA1, 0xA2, 0xA3}, 126, 5},
      {"prepend byte", [&] { return packetOf(three); },
       [](Packet& p) { EXPECT_EQ(p.prepend(static_cast<unsigned char>(9)), 0); }, {9, 0xA1, 0xA2, 0xA3}, 127, 4},
      {"prepend 5 onto 4 of headroom is refused", [&] { return packetOf(three); },
       [](Packet& p) { p -= 124; const unsigned char h[5] = {}; EXPECT_EQ(p.prepend(h, 5), 22); },
       [&] { Bytes b(124, 0); b.insert(b.end(), three.begin(), three.end()); return b; }(), 4, 3},
      {"prepend of the whole headroom", [&] { return packetOf(three); },
       [](Packet& p) { Bytes h(128, 7); EXPECT_EQ(p.prepend(h.data(), 128), 0); },
       [&] { Bytes b(128, 7); b.insert(b.end(), three.begin(), three.end()); return b; }(), 0, 131},
      {"length setter sets the frame size", [&] { return packetOf(ten); },
       [](Packet& p) { p.length(4); }, seq(4), 128, 4},
      {"16-bit frame size setter", [&] { return packetOf(ten); },
       [](Packet& p) { p.frameSize(static_cast<unsigned short>(0xFFFF)); }, seq(10), 128, 0xFFFF},
      {"index writes into the data", [&] { return packetOf(three); },
       [](Packet& p) { p[1] = 0x55; p[-1] = 0x66; p -= 1; }, {0x66, 0xA1, 0x55, 0xA3}, 127, 3},
  };
  // Every case gets a fresh packet and its own AssertCounter, so an assertion in one case is never
  // counted against another.
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    AssertCounter asserts(env);
    auto p = c.make();
    c.edit(*p);
    EXPECT_EQ(bytesOf(*p), c.bytes);
    EXPECT_EQ(p->length(), int(c.bytes.size()));
    EXPECT_EQ(p->offset(), c.offset);
    EXPECT_EQ(p->data(), bufferOf(*p) + c.offset);
    EXPECT_EQ(p->frameSize(), c.frameSize);
    // Every edit in this table is allowed. The refused prepend reports through its return value,
    // not through an assertion.
    EXPECT_EQ(asserts.count(), 0);
  }
}

// A full buffer holds 4224 bytes from offset 128, which leaves exactly the headroom free. So 128
// prepends succeed, taking the offset to 0 and the length to 4352, and the 129th returns 22. The
// last byte prepended, 127, ends up first.
TEST(Packet, FullPacketTakesExactly128PrependedBytes) {
  auto p = packetOf(seq(Packet::MaxPayload));
  EXPECT_EQ(p->length(), 4224);
  EXPECT_EQ(p->offset() + p->length(), Packet::BufferSize);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(p->prepend(static_cast<unsigned char>(i)), 0) << i;
  EXPECT_EQ(p->prepend(static_cast<unsigned char>(0)), 22);
  EXPECT_EQ(p->offset(), 0);
  EXPECT_EQ(p->length(), Packet::BufferSize);
  EXPECT_EQ(p->frameSize(), Packet::BufferSize);
  EXPECT_EQ(p->data()[0], 127);
}

// Edits that would leave the buffer or make the length negative: each is
// refused with one assertion, and the whole packet (every byte of the
// buffer, every field) stays as it was.
struct RefusalCase {
  const char* name;
  std::function<std::unique_ptr<Packet>()> make;
  std::function<void(Packet&)> edit;
};

// Each case snapshots the packet with the copy constructor before the edit. It then checks that
// exactly one assertion fired and that offset, length, frame size and all buffer bytes match the
// snapshot.
TEST(Packet, RefusedEditsAssertAndChangeNothing) {
  TraceEnv env;
  auto full = [] { return packetOf(seq(Packet::MaxPayload)); };
  auto ten = [] { return packetOf(seq(10)); };
  const Bytes big = seq(Packet::BufferSize);
  // Each bound is overstepped by one. For example, ten bytes at offset 128 plus 4215 would end at
  // 4353 in a 4352-byte buffer, length 4225 from offset 128 ends at the same place, and p[-129] is
  // one byte before a 128-byte headroom.
  const RefusalCase cases[] = {
      {"append byte to a full buffer", full, [](Packet& p) { p.append(1); }},
      {"+= byte to a full buffer", full, [](Packet& p) { p += static_cast<unsigned char>(1); }},
      {"append past the end", ten, [&](Packet& p) { p.append(big.data(), 4215, 0); }},
      {"append at a position past the end", ten, [&](Packet& p) { p.append(big.data(), 10, 4220); }},
      {"append a negative count", ten, [&](Packet& p) { p.append(big.data(), -1, 0); }},
      {"append at a negative position", ten, [&](Packet& p) { p.append(big.data(), 3, -2); }},
      {"append a huge count", ten, [&](Packet& p) { p.append(big.data(), 0x7FFFFFFF, 0); }},
      {"+= text past the end", full, [](Packet& p) { p += reinterpret_cast<const unsigned char*>("x"); }},
      {"+= packet past the end", full, [](Packet& p) { Packet q(seq(1).data(), 1); p += q; }},
      {"+= n above the length", ten, [](Packet& p) { p += 11; }},
      {"+= negative n", ten, [](Packet& p) { p += -1; }},
      {"-= n above the headroom", ten, [](Packet& p) { p -= 129; }},
      {"-= negative n", ten, [](Packet& p) { p -= -5; }},
      {"++ on an empty packet", empty, [](Packet& p) { ++p; }},
      {"postfix ++ on an empty packet", empty, [](Packet& p) { p++; }},
      {"-- without headroom", [] { auto p = packetOf(seq(10)); *p -= 128; return p; },
       [](Packet& p) { --p; }},
      {"prepend from null", ten, [](Packet& p) { EXPECT_EQ(p.prepend(nullptr, 1), 22); }},
      {"initialize with more than 4224 bytes", ten,
       [&](Packet& p) { p.initialize(big.data(), Packet::MaxPayload + 1); }},
      {"initialize with a negative count", ten, [&](Packet& p) { p.initialize(big.data(), -1); }},
      {"length beyond the buffer", ten, [](Packet& p) { p.length(Packet::BufferSize - 127); }},
      {"negative length", ten, [](Packet& p) { p.length(-1); }},
      {"index beyond the buffer", full, [](Packet& p) { p[Packet::MaxPayload] = 0xEE; }},
      {"index before the buffer", ten, [](Packet& p) { p[-129] = 0xEE; }},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = c.make();
    // The snapshot is a full Packet copy, so its whole buffer, not only its window, can be
    // compared afterward.
    const Packet before(*p);
    AssertCounter asserts(env);
    c.edit(*p);
    EXPECT_EQ(asserts.count(), 1);
    // Named after the shared header for the inline edits, else the source.
    const std::string where = asserts.lastLocation();
    // rfind from position 0 tests for a prefix: the recorded location must begin with "Packet," or
    // "packet.cpp,".
    EXPECT_TRUE(where.rfind("Packet,", 0) == 0 || where.rfind("packet.cpp,", 0) == 0) << where;
    EXPECT_EQ(p->offset(), before.offset());
    EXPECT_EQ(p->length(), before.length());
    EXPECT_EQ(p->frameSize(), before.frameSize());
    EXPECT_EQ(p->data(), bufferOf(*p) + before.offset());
    EXPECT_EQ(std::memcmp(bufferOf(*p), bufferOf(before), Packet::BufferSize), 0);
  }
}

// A count above 4224 or below zero raises one assertion each and yields an empty packet at the
// default offset, not a truncated one.
TEST(Packet, ConstructorAskedForTooMuchGivesAnEmptyPacket) {
  TraceEnv env;
  const Bytes big = seq(Packet::BufferSize);
  AssertCounter asserts(env);
  auto p = std::make_unique<Packet>(big.data(), Packet::MaxPayload + 1);
  EXPECT_EQ(asserts.count(), 1);
  EXPECT_EQ(p->length(), 0);
  EXPECT_EQ(p->frameSize(), 0);
  EXPECT_EQ(p->offset(), 128);
  auto n = std::make_unique<Packet>(big.data(), -3);
  EXPECT_EQ(asserts.count(), 2);
  EXPECT_EQ(n->length(), 0);
}

// For each misalignment from 0 to 3, made by dropping bytes, alignData moves the data back to
// offset 128 and keeps the remaining bytes. With extra 3, the six bytes 53 to 58 remain.
TEST(Packet, AlignDataMovesDownToTheAlignedAddress) {
  for (int extra = 0; extra < 4; ++extra) {
    SCOPED_TRACE(extra);
    auto p = packetOf(seq(9, 50));
    *p += extra;  // data at buffer + 128 + extra; the buffer is 4-aligned
    // ASSERT ends this iteration if the start is not misaligned by exactly extra, since the checks
    // after alignData rely on that.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p->data()) % 4, std::uintptr_t(extra));
    p->alignData();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p->data()) % 4, 0u);
    EXPECT_EQ(p->offset(), 128);
    EXPECT_EQ(bytesOf(*p), seq(9 - extra, 50 + extra));
  }
}

// Timestamp() reports the microseconds since the stamp as a 32-bit count. 250 clock units give
// 250000, so advance takes milliseconds.
TEST(Packet, TimestampCountsMicrosecondsOnTheClock) {
  plat::ManualClock clock;
  auto p = std::make_unique<Packet>();
  EXPECT_EQ(p->Timestamp(), 0u);
  clock.advance(250);
  EXPECT_EQ(p->Timestamp(), 250000u);
  p->ResetTimestamp();
  clock.advance(3);
  EXPECT_EQ(p->Timestamp(), 3000u);
  // Setting a zero stamp returns 0, and the reading that follows is also 0.
  EXPECT_EQ(p->Timestamp(std::int64_t(0)), 0);  // unset: no time elapsed
  EXPECT_EQ(p->Timestamp(), 0u);
  // A stamp far in the past: the product with a million must not overflow;
  // the result is the true count truncated to 32 bits.
  const std::int64_t now = std::int64_t(plat::perfCounter());
  const std::int64_t freq = std::int64_t(plat::perfFrequency());
  // Multiplying back by a million overflows int64 for any counter frequency above about 267000 per
  // second, since 86400 times 400 times a million is about 3.46e13 times the frequency.
  const std::int64_t back = freq * 86400 * 400;  // 400 days
  p->Timestamp(now - back);
  // The expected value is computed in 128-bit arithmetic, so it is exact before the truncation to
  // 32 bits.
  const unsigned __int128 micros = static_cast<unsigned __int128>(back) * 1000000u / std::uint64_t(freq);
  EXPECT_EQ(p->Timestamp(), static_cast<std::uint32_t>(micros));
  // A stamp in the future counts as no time elapsed.
  p->Timestamp(now + freq);
  EXPECT_EQ(p->Timestamp(), 0u);
}

}  // namespace
