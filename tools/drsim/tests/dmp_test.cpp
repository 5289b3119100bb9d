// The simulator's DMP code against wire bytes written out by hand from the
// frame layout (SOH, address, letter, DLE STX data DLE, EOT, XOR check).
#include <gtest/gtest.h>

#include "bytes.h"
#include "drsim/dmp.h"

namespace drsim {
namespace {

using drsim_test::B;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct WireCase {
  const char* name;
  Frame frame;
  Bytes wire;
};

const WireCase kWire[] = {
    // 0x66 is the XOR of 01 41 42 71 02 41 10 42 04.
    {"data with a DLE", {"AB", 'q', B({0x41, 0x10, 0x42})},
     B({0x01, 0x41, 0x42, 0x71, 0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x04, 0x66})},
    {"no address no data", {"", 's', {}}, B({0x01, 0x73, 0x04, 0x76})},
    {"restart from the modem", {"P.0", 'r', {}}, B({0x01, 0x50, 0x2E, 0x30, 0x72, 0x04, 0x39})},
    // The doubled 10 keeps the 04 after it data.
    {"data holding DLE EOT", {"", 's', B({0x10, 0x04})},
     B({0x01, 0x73, 0x10, 0x02, 0x10, 0x10, 0x04, 0x10, 0x04, 0x60})},
    {"GO query", {"GO", 'l', {}}, B({0x01, 0x47, 0x4F, 0x6C, 0x04, 0x61})},
    {"GO answer", {"GO", 'a', {}}, B({0x01, 0x47, 0x4F, 0x61, 0x04, 0x6C})},
    {"NETSTAT command", {"P.0", 's', text("NETSTAT")},
     B({0x01, 0x50, 0x2E, 0x30, 0x73, 0x10, 0x02, 0x4E, 0x45, 0x54, 0x53, 0x54, 0x41, 0x54, 0x10, 0x04, 0x77})},
    {"network ack from station AA", {"AA", 'a', {}}, B({0x01, 0x41, 0x41, 0x61, 0x04, 0x64})},
};

TEST(DmpWire, EncodesToTheHandWrittenBytes) {
  for (const auto& c : kWire) {
    SCOPED_TRACE(c.name);
    auto got = encode(c.frame);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(hex(*got), hex(c.wire));
    EXPECT_EQ(blockCheck(c.frame), c.wire.back());
  }
}

TEST(DmpWire, DecodesTheHandWrittenBytes) {
  for (const auto& c : kWire) {
    SCOPED_TRACE(c.name);
    auto got = decodeAll(c.wire);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Decoded::Kind::Frame) << got[0].reason;
    EXPECT_EQ(got[0].frame, c.frame);
  }
}

TEST(DmpWire, RoundTripsEveryByteValueAndTheDataLimit) {
  Frame f{"P.0", 's', {}};
  for (int i = 0; i < 1024; ++i) f.data.push_back(static_cast<std::uint8_t>(i * 7));
  auto wire = encode(f);
  ASSERT_TRUE(wire);
  auto got = decodeAll(*wire);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].kind, Decoded::Kind::Frame) << got[0].reason;
  EXPECT_EQ(got[0].frame, f);
}

TEST(DmpWire, ControlBytesAndJunkBetweenFrames) {
  auto got = decodeAll(B({0x06, 0x15, 0x13, 0x05, 0x00, 0xFF, 0x04}));
  ASSERT_EQ(got.size(), 7u);
  const Decoded::Kind kinds[] = {Decoded::Kind::Control, Decoded::Kind::Control, Decoded::Kind::Control,
                                 Decoded::Kind::Control, Decoded::Kind::Junk,    Decoded::Kind::Junk,
                                 Decoded::Kind::Junk};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, kinds[i]) << i;
    EXPECT_EQ(got[i].byte, B({0x06, 0x15, 0x13, 0x05, 0x00, 0xFF, 0x04})[i]);
  }
  EXPECT_EQ(controlName(0x06), "ACK");
  EXPECT_EQ(controlName(0x15), "NAK");
  EXPECT_EQ(controlName(0x13), "WAK");
  EXPECT_EQ(controlName(0x05), "ENQ");
  EXPECT_EQ(controlName(0x7F), "0x7F");
}

struct BadCase {
  const char* name;
  Bytes wire;
  const char* reason;  // part of the reported reason
};

// Each broken frame is followed by the good frame 01 73 04 76, which must
// still decode: the decoder gets back in step at the next SOH.
const BadCase kBad[] = {
    {"wrong block check", B({0x01, 0x73, 0x04, 0x77}), "block check 0x77, computed 0x76"},
    {"SOH inside the header", B({0x01, 0x41}), "SOH inside the header"},
    {"address of 11 characters", B({0x01, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 0x73, 0x04, 0x00}),
     "longer than 10"},
    {"EOT before the letter", B({0x01, 0x41, 0x04, 0x45}), "EOT before the command letter"},
    {"two letters", B({0x01, 0x73, 0x74, 0x04, 0x00}), "second command letter"},
    {"address after the letter", B({0x01, 0x73, 0x41, 0x04, 0x00}), "after the command letter"},
    {"DLE in the header without STX", B({0x01, 0x73, 0x10, 0x41, 0x04, 0x00}), "not followed by STX"},
    {"single DLE in the data", B({0x01, 0x73, 0x10, 0x02, 0x41, 0x10, 0x42, 0x10, 0x04, 0x00}), "single DLE"},
    {"control byte in the header", B({0x01, 0x06, 0x73, 0x04, 0x76}), "inside the header"},
};

TEST(DmpWire, BrokenFramesGiveOneBadResultAndTheNextFrameDecodes) {
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.name);
    Bytes wire = c.wire;
    for (int b : {0x01, 0x73, 0x04, 0x76}) wire.push_back(static_cast<std::uint8_t>(b));
    Decoder dec;
    std::vector<Decoded> got;
    for (auto b : wire) {
      if (auto d = dec.push(b)) got.push_back(*d);
    }
    // Bytes left over from a broken frame end with the line's pause.
    if (auto d = dec.gap()) got.push_back(*d);
    ASSERT_EQ(got.size(), 2u) << (got.empty() ? "" : got[0].reason);
    EXPECT_EQ(got[0].kind, Decoded::Kind::Bad);
    EXPECT_NE(got[0].reason.find(c.reason), std::string::npos) << got[0].reason;
    EXPECT_EQ(got[1].kind, Decoded::Kind::Frame) << got[1].reason;
    EXPECT_EQ(got[1].frame, (Frame{"", 's', {}}));
  }
}

TEST(DmpWire, DataBeyond1024BytesMarksTheFrameBad) {
  Frame f{"", 's', Bytes(1025, 0x41)};
  auto wire = encode(f);  // the simulator may send such frames on purpose
  ASSERT_TRUE(wire);
  auto got = decodeAll(*wire);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Decoded::Kind::Bad);
  EXPECT_NE(got[0].reason.find("1024"), std::string::npos);
  // A doubled DLE counts as one byte towards the limit.
  Frame dles{"", 's', Bytes(1024, 0x10)};
  got = decodeAll(*encode(dles));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Decoded::Kind::Frame);
  EXPECT_EQ(got[0].frame.data.size(), 1024u);
}

TEST(DmpWire, APauseCutsAFrameShortAndEndsSkipping) {
  Decoder dec;
  EXPECT_FALSE(dec.gap().has_value());  // quiet line, nothing in progress
  for (int b : {0x01, 0x73, 0x10, 0x02, 0x41}) EXPECT_FALSE(dec.push(static_cast<std::uint8_t>(b)));
  EXPECT_TRUE(dec.busy());
  auto d = dec.gap();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, Decoded::Kind::Bad);
  EXPECT_EQ(d->frame.data, B({0x41}));
  EXPECT_FALSE(dec.busy());
  // While the rest of a broken frame is skipped, control-looking bytes
  // are part of it; after the pause they count again.
  Decoder d2;
  EXPECT_FALSE(d2.push(0x01));
  EXPECT_FALSE(d2.push(0x73));
  auto bad = d2.push(0x74);  // a second letter
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->kind, Decoded::Kind::Bad);
  EXPECT_FALSE(d2.push(0x06));
  EXPECT_FALSE(d2.gap().has_value());
  auto ctl = d2.push(0x06);
  ASSERT_TRUE(ctl);
  EXPECT_EQ(ctl->kind, Decoded::Kind::Control);
}

TEST(DmpWire, FramesThatCannotBeEncodedAreRefused) {
  const Frame bad[] = {
      {"", 'A', {}},                 // not a command letter
      {"", 0, {}},                   // no letter
      {"ABCDEFGHIJK", 's', {}},      // 11 characters
      {"Ab", 's', {}},               // a lower-case letter would end the address
      {std::string("A\x01", 2), 's', {}},  // not printable
  };
  for (const auto& f : bad) {
    EXPECT_FALSE(frameProblem(f).empty());
    EXPECT_FALSE(encode(f).has_value());
  }
  EXPECT_TRUE(encode(Frame{"ABCDEFGHIJ", 'z', {}}).has_value());
}

}  // namespace
}  // namespace drsim
