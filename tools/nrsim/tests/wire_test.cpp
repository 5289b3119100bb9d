// The simulator's wire format against bytes written by hand.
#include <gtest/gtest.h>

#include "nrsim/wire.h"

namespace {

using namespace nrsim;

TEST(NrsimWire, CrcCheckValue) {
  const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The nine ASCII digits are the usual CRC check input; this value pins crc16 to a 0xFFFF start,
  // the reflected polynomial 0x8408 and no final XOR.
  EXPECT_EQ(crc16(digits), 0x6F91);
}

TEST(NrsimWire, EncodesTheReferenceFrame) {
  // Traced: 01 SOH, 64 'd', 49 37 "I7", 02 even marker, 41, 0x06 escaped as 10 86, CRC C8 9B low
  // byte first, 03 ETX.
  EXPECT_EQ(hex(encode(Frame{'d', "I7", {0x41, 0x06}, true})), "01 64 49 37 02 41 10 86 C8 9B 03");
}

TEST(NrsimWire, DecodesWhatItEncodesWithEveryByteInTheData) {
  Frame f{'d', "I42;M", {}, false};
  // All 256 byte values in the data, link bytes and marker values among them, must round-trip; a
  // letter absent from params gives "".
  for (int b = 0; b < 256; ++b) f.data.push_back(static_cast<std::uint8_t>(b));
  const Bytes w = encode(f);
  Decoder d;
  const auto out = d.feed(w.data(), w.size());
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].kind, Decoded::Kind::Frame);
  EXPECT_EQ(out[0].frame, f);
  EXPECT_EQ(out[0].frame.param('I'), "42");
  EXPECT_EQ(out[0].frame.param('S'), "");
}

TEST(NrsimWire, LinkBytesJunkAndBadFrames) {
  Bytes w{0x06, 'z', 0x16, 0x05, 0x15};
  const Bytes bad = encode(Frame{'t', "I1", {}, true}, true);
  w.insert(w.end(), bad.begin(), bad.end());
  Decoder d;
  const auto out = d.feed(w.data(), w.size());
  // Six items: each bare link byte on its own, 'z' as Junk outside a frame, and the broken-CRC
  // frame as one Bad.
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].byte, 0x06);
  EXPECT_EQ(out[1].kind, Decoded::Kind::Junk);
  EXPECT_EQ(out[2].byte, 0x16);
  EXPECT_EQ(out[3].byte, 0x05);
  EXPECT_EQ(out[4].byte, 0x15);
  EXPECT_EQ(out[5].kind, Decoded::Kind::Bad);
}

}  // namespace
