// The NCL frame codec: fixed vectors written from the wire format, round
// trips through the receiver in one chunk and byte by byte, and the frames
// the receiver must drop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtncl.h"
#include "zan/packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Prints uppercase byte pairs separated by spaces, so a failed comparison shows which byte
// differs; {0x01, 0xAE} gives "01 AE".
std::string hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t c : b) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Returns the encoded bytes; the encode result itself is checked inside, so a refused SDU fails
// the calling test.
Bytes encode(const Bytes& sdu, std::uint16_t nulls = 0) {
  Packet p;
  EXPECT_TRUE(ncl::EncodeFrame(sdu.data(), sdu.size(), nulls, p));
  return Bytes(p.data(), p.data() + p.length());
}

// An SDU with a proper header around a body.
Bytes sdu(std::uint8_t cls, std::uint16_t tag, const Bytes& body) {
  // Five header bytes: the class, then the body length high byte then low byte, then the tag high
  // byte then low byte. A tag of 0x1234 gives 0x12 0x34.
  Bytes s{cls, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size()),
          static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)};
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

// Records, in order of arrival, each SDU's bytes, the header the receiver decoded for it, and
// every reason a frame was dropped.
struct Collect : ncl::Receiver::Sink {
  std::vector<Bytes> sdus;  // whole SDUs (header and body)
  std::vector<ncl::Sdu> heads;
  std::vector<ncl::Drop> drops;
  void onSdu(const ncl::Sdu& s, std::unique_ptr<Packet>& p) override {
    sdus.emplace_back(p->data(), p->data() + p->length());
    heads.push_back(s);
  }
  void onDrop(ncl::Drop why) override { drops.push_back(why); }
};

struct Vector {
  const char* what;
  Bytes sdu;
  std::uint16_t nulls;
  Bytes frame;
};

// Frames are compared as hex text; `nulls` puts that many 0x00 bytes before the opening 0x01.
TEST(NclFrame, Vectors) {
  const Vector vectors[] = {
      {"reboot with tag 1", {0x41, 0x00, 0x02, 0x00, 0x01, 0x36, 0x34}, 0,
       {0x01, 0x41, 0x00, 0x02, 0x00, 0x10, 0x21, 0x36, 0x34, 0x00, 0xAE, 0x04}},
      {"FCS low byte 0x10", {0x10}, 0, {0x01, 0x10, 0x30, 0x00, 0x10, 0x30, 0x04}},
      {"FCS bytes 0x01 0x11", {0x41, 0x00, 0x01, 0x00, 0x00, 0xCF}, 0,
       {0x01, 0x41, 0x00, 0x10, 0x21, 0x00, 0x00, 0xCF, 0x10, 0x21, 0x10, 0x31, 0x04}},
      {"FCS bytes 0x01 0x13", {0x41, 0x00, 0x01, 0x00, 0x00, 0xD1}, 0,
       {0x01, 0x41, 0x00, 0x10, 0x21, 0x00, 0x00, 0xD1, 0x10, 0x21, 0x10, 0x33, 0x04}},
      {"every special byte escaped", {0x01, 0x04, 0x10, 0x11, 0x13, 0x12}, 0,
       {0x01, 0x10, 0x21, 0x10, 0x24, 0x10, 0x30, 0x10, 0x31, 0x10, 0x33, 0x12, 0x00, 0x4B, 0x04}},
      {"two nulls in front", {0x41}, 2, {0x00, 0x00, 0x01, 0x41, 0x00, 0x41, 0x04}},
  };
  for (const auto& v : vectors) EXPECT_EQ(hex(encode(v.sdu, v.nulls)), hex(v.frame)) << v.what;
}

// The tag counter is shared by every caller of NextTag. Most values step by one, but after 0xFFFE
// it goes to 0x0100. It is set back to 0 at the end so later tests start from a known value.
TEST(NclFrame, TagCounterSkipsFFFFAndRestartsAt0100) {
  struct Case {
    std::uint16_t before, next;
  } cases[] = {{0, 1}, {1, 2}, {0x00FF, 0x0100}, {0xFFFD, 0xFFFE}, {0xFFFE, 0x0100}};
  for (const auto& c : cases) {
    ncl::SetTagCounter(c.before);
    EXPECT_EQ(ncl::NextTag(), c.next) << c.before;
  }
  ncl::SetTagCounter(0);
}

// The body of the second SDU cycles through the bytes that need escaping, and the last SDU is 2000
// bytes of 0x10; AnSduThatCannotFitOnePacketIsRefusedWhole shows that this size still fits. The
// third SDU has an empty body.
TEST(NclFrame, RoundTripOneChunkAndByteByByte) {
  Bytes nasty;
  for (int i = 0; i < 300; ++i) nasty.push_back(Bytes{0x01, 0x04, 0x10, 0x11, 0x13, 0x20, 0xFF}[i % 7]);
  const std::vector<Bytes> sdus = {sdu(0x43, 0x1234, {'1'}), sdu(0x42, 0x0101, nasty), sdu(0x43, 0xFFFE, {}),
                                   sdu(0x42, 0x0110, Bytes(2000, 0x10))};
  Bytes wire{0x00, 0x00};  // leading nulls are skipped
  for (const auto& s : sdus) {
    const Bytes f = encode(s);
    wire.insert(wire.end(), f.begin(), f.end());
  }
  Collect whole;
  ncl::Receiver r1;
  r1.push(wire.data(), wire.size(), whole);
  Collect single;
  ncl::Receiver r2;
  // The same wire is fed one byte per call, so the receiver must keep a partial frame between
  // calls and still give identical results.
  for (std::uint8_t b : wire) r2.push(&b, 1, single);
  for (Collect* c : {&whole, &single}) {
    ASSERT_EQ(c->sdus.size(), sdus.size());
    for (std::size_t i = 0; i < sdus.size(); ++i) {
      EXPECT_EQ(c->sdus[i], sdus[i]) << i;
      EXPECT_EQ(c->heads[i].tag, static_cast<std::uint16_t>(sdus[i][3] << 8 | sdus[i][4]));
      EXPECT_EQ(c->heads[i].length, sdus[i].size() - ncl::kSduHeader);
    }
  }
  EXPECT_TRUE(whole.drops.empty());
  // After the last closing byte, the byte-by-byte receiver must not be left in the middle of a
  // frame.
  EXPECT_FALSE(r2.inFrame());
}

TEST(NclFrame, AnSduThatCannotFitOnePacketIsRefusedWhole) {
  const Bytes big(3000, 0x10);  // 6000 bytes once escaped
  Packet p;
  // A refused SDU leaves the packet empty rather than holding part of a frame.
  EXPECT_FALSE(ncl::EncodeFrame(big.data(), big.size(), 0, p));
  EXPECT_EQ(p.length(), 0);
  const Bytes fits(2000, 0x10);
  // The same Packet is encoded into again after the refusal.
  EXPECT_TRUE(ncl::EncodeFrame(fits.data(), fits.size(), 0, p));
}

struct BadCase {
  const char* what;
  Bytes wire;
  std::vector<ncl::Drop> drops;
  std::size_t good;  // SDUs that still came through
};

// Each bad input is followed by a good frame, so every case also checks that the receiver finds
// the next frame again.
TEST(NclFrame, BadInputIsDroppedAndTheNextFrameIsRead) {
  const Bytes good = encode(sdu(0x43, 7, {'1', 'A'}));
  auto with = [&](Bytes front) {
    front.insert(front.end(), good.begin(), good.end());
    return front;
  };
  Bytes badFcs = good;
  // Flips one bit in the byte just before the closing byte, which the receiver must report as a
  // bad FCS.
  badFcs[badFcs.size() - 2] ^= 0x01;
  // The header declares a 5-byte body, but only one byte follows.
  Bytes lengthMismatch = encode({0x43, 0x00, 0x05, 0x00, 0x07, '1'});
  Bytes overlong{0x01};
  // Packet::BufferSize bytes between the opening and closing bytes are more than one packet holds.
  overlong.insert(overlong.end(), Packet::BufferSize, 0x55);
  overlong.push_back(0x04);
  const BadCase cases[] = {
      {"garbage before SOH", with({0x55, 0x66, 0x77}), {}, 1},
      {"only garbage", {0x55, 0x66}, {ncl::Drop::NoSoh}, 0},
      {"double SOH", with({0x01, 0x43, 0x00}), {ncl::Drop::DoubleSoh}, 1},
      {"empty", with({0x01, 0x04}), {ncl::Drop::Empty}, 1},
      {"one byte before EOT", with({0x01, 0x43, 0x04}), {ncl::Drop::Short}, 1},
      {"bad FCS", with(badFcs), {ncl::Drop::BadFcs}, 1},
      {"length mismatch", with(lengthMismatch), {ncl::Drop::LengthMismatch}, 1},
      {"shorter than a header", with(encode({0x43, 0x00})), {ncl::Drop::LengthMismatch}, 1},
      {"stray EOT after a frame", [&] { Bytes b = good; b.push_back(0x04); return with(b); }(), {ncl::Drop::Stray}, 2},
      {"over-long", with(overlong), {ncl::Drop::Overlong}, 1},
  };
  for (const auto& c : cases) {
    for (bool bytewise : {false, true}) {
      Collect got;
      ncl::Receiver r;
      if (bytewise) {
        for (std::uint8_t b : c.wire) r.push(&b, 1, got);
      } else {
        r.push(c.wire.data(), c.wire.size(), got);
      }
      EXPECT_EQ(got.sdus.size(), c.good) << c.what << (bytewise ? " byte by byte" : "");
      // Byte by byte, garbage between frames is stray bytes, not whole chunks.
      if (!bytewise) {
        EXPECT_EQ(got.drops, c.drops) << c.what;
      }
      // Whatever gets through must be exactly the good SDU, so no bytes of the bad input leak into
      // it.
      for (const auto& s : got.sdus) EXPECT_EQ(hex(s), hex(sdu(0x43, 7, {'1', 'A'}))) << c.what;
    }
  }
}

}  // namespace
