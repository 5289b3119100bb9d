// NORCOM frames against bytes written by hand from the wire format: the CRC's
// published check value, a frame built whole, escapes on both sides, the
// parameter lookup and the MPAK header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norcompacket.h"
#include "zan/packet.h"

namespace {

using norcom::NORCOMPacket;
using Bytes = std::vector<unsigned char>;

// Fills a packet, sets its parity marker and builds the frame. Build hands back a raw pointer, so
// the length comes from frameLength. A refusal comes back as an empty vector, which the callers
// check before they index.
Bytes built(char primitive, const std::string& params, const Bytes& data, bool even) {
  NORCOMPacket p;
  p.SetContents(primitive, params.data(), static_cast<unsigned>(params.size()), data.data(),
                static_cast<unsigned>(data.size()));
  p.setEven(even);
  const unsigned char* f = p.Build(static_cast<int>(params.size()), static_cast<int>(data.size()));
  if (f == nullptr) return {};
  return Bytes(f, f + p.frameLength());
}

TEST(NorcomCrc, PublishedCheckValue) {
  const std::string digits = "123456789";
  EXPECT_EQ(norcom::crc16(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()), 0x6F91);
}

// The two bytes before ETX are the CRC. Neither is one of the escapable link bytes, so both travel
// bare.
TEST(NorcomPacket, DataFrameWithAnEscapedDataByte) {
  // The CRC covers 'd' 'I' '7' 0x02 0x41 0x06; 0x06 goes out as DLE 0x86.
  EXPECT_EQ(built('d', "I7", {0x41, 0x06}, true),
            (Bytes{0x01, 0x64, 0x49, 0x37, 0x02, 0x41, 0x10, 0x86, 0xC8, 0x9B, 0x03}));
}

// With no parameters the marker comes right after the primitive, so f[2] is the odd marker 0x12
// where an even frame has 0x02.
TEST(NorcomPacket, OddFrameTakesTheOddMarker) {
  const Bytes f = built('X', "", {}, false);
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ(f[0], 0x01);
  EXPECT_EQ(f[1], 'X');
  EXPECT_EQ(f[2], 0x12);
  EXPECT_EQ(f.back(), 0x03);
}

// Data holds every byte value. The walk skips SOH and ETX. On DLE it clears the next byte's high
// bit, checks that the result is a byte that needs escaping, and steps over it. At least seven
// escapes are expected because the data alone holds each link byte once.
TEST(NorcomPacket, EveryLinkByteIsEscapedAndNothingElse) {
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<unsigned char>(b));
  const Bytes f = built('d', "", all, true);
  ASSERT_FALSE(f.empty());
  // Between SOH and ETX no link byte travels bare.
  int escapes = 0;
  for (std::size_t i = 1; i + 1 < f.size(); ++i) {
    if (f[i] == 0x10) {
      ++escapes;
      ASSERT_TRUE(norcom::needsEscape(static_cast<unsigned char>(f[i + 1] & 0x7F))) << i;
      ++i;
      continue;
    }
    EXPECT_FALSE(norcom::needsEscape(f[i])) << "bare byte at " << i;
  }
  EXPECT_GE(escapes, 7);
}

// The worst case: every parameter (0x16) and every data byte (0x10) needs escaping, so each is
// doubled. The data length is one below kDataSize, which Build refuses. The upper bound leaves
// room for both CRC bytes to be escaped as well.
TEST(NorcomPacket, FullyEscapedLargestFrameFitsItsBuffer) {
  const Bytes all(norcom::kDataSize - 1, 0x10);
  const std::string params(norcom::kMaxParameters, '\x16');
  const Bytes f = built('d', params, all, true);
  // SOH, 'd', 264 escaped parameters, the marker, 4095 escaped data bytes,
  // the CRC (escaped or not) and ETX.
  const std::size_t least = 1 + 1 + 2 * norcom::kMaxParameters + 1 + 2 * (norcom::kDataSize - 1) + 2 + 1;
  EXPECT_GE(f.size(), least);
  EXPECT_LE(f.size(), least + 2);
  EXPECT_LE(f.size(), static_cast<std::size_t>(norcom::kFrameSize));
}

// Build checks the lengths it is given against the buffers, whatever the packet holds. A parameter
// length past kMaxParameters, a data length of kDataSize, or a negative length all return nullptr.
TEST(NorcomPacket, BuildRefusesLengthsPastTheBuffers) {
  NORCOMPacket p;
  EXPECT_EQ(p.Build(norcom::kMaxParameters + 1, 0), nullptr);
  EXPECT_EQ(p.Build(0, norcom::kDataSize), nullptr);
  EXPECT_EQ(p.Build(-1, 0), nullptr);
}

// A full buffer refuses further appends and keeps its length. Exactly kMaxParameters fits, and one
// more byte is refused.
TEST(NorcomPacket, AppendsStopAtTheBuffers) {
  NORCOMPacket p;
  const std::string params(norcom::kMaxParameters, 'a');
  EXPECT_TRUE(p.AppendParameter(params.data(), static_cast<int>(params.size())));
  EXPECT_FALSE(p.AppendParameter("b", 1));
  EXPECT_EQ(p.GetParameterLength(), norcom::kMaxParameters);
  const Bytes data(norcom::kDataSize, 1);
  EXPECT_TRUE(p.AppendData(data.data(), static_cast<int>(data.size())));
  EXPECT_FALSE(p.AppendData(data.data(), 1));
}

struct FindCase {
  std::string params;
  char letter;
  std::string value;
};

class NorcomFindParameter : public ::testing::TestWithParam<FindCase> {};

TEST_P(NorcomFindParameter, Value) {
  const FindCase& c = GetParam();
  NORCOMPacket p;
  p.AppendParameter(c.params.data(), static_cast<int>(c.params.size()));
  EXPECT_EQ(p.FindParameter(c.letter), c.value);
}

// Items are split on ';' and keyed by their first letter. A missing letter, a bare letter or an
// empty list gives "", and an empty item is passed over. A value of 263 characters comes back cut
// to 254.
INSTANTIATE_TEST_SUITE_P(
    Table, NorcomFindParameter,
    ::testing::Values(FindCase{"I1234;S512", 'S', "512"}, FindCase{"I1234;S512", 'I', "1234"},
                      FindCase{"I1234", 'S', ""}, FindCase{"", 'S', ""}, FindCase{"I1;;S2", 'S', "2"},
                      FindCase{"S", 'S', ""}, FindCase{"C0;D152", 'D', "152"},
                      FindCase{"I" + std::string(263, '7'), 'I', std::string(254, '7')}));

// The header goes in front of the payload: terminal, then gateway, then six fixed bytes. That is
// 12 bytes, so 2 payload bytes make 14.
TEST(NorcomMpak, HeaderInFrontOfThePacket) {
  const unsigned char gw[3] = {0x00, 0x01, 0x02};
  const unsigned char term[3] = {0x0A, 0x0B, 0x0C};
  const unsigned char payload[] = {'h', 'i'};
  Packet p(payload, 2);
  ASSERT_TRUE(NORCOMPacket::AddMpakHeader(p, gw, term));
  ASSERT_EQ(p.length(), 14);
  EXPECT_EQ(Bytes(p.data(), p.data() + 14),
            (Bytes{0x0A, 0x0B, 0x0C, 0x00, 0x01, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x93, 'h', 'i'}));
}

struct MpakCase {
  const char* name;
  Bytes header;  // after the marker, before the payload
  int check;
  int offset;
};

class NorcomMpakCheck : public ::testing::TestWithParam<MpakCase> {};

// The marker is set as data[0], so offsets count it. A type 4 header of 12 bytes puts the payload
// at 1 + 12 = 13, and a type 2 header of 11 bytes puts it at 12. Here the first triple must match
// the gateway and the second the terminal, the mirror of AddMpakHeader's order.
TEST_P(NorcomMpakCheck, Result) {
  const unsigned char gw[3] = {0, 0, 7};
  const unsigned char term[3] = {0, 0, 9};
  const MpakCase& c = GetParam();
  NORCOMPacket p;
  p.SetFirstDataByte(0x02);
  p.AppendData(c.header.data(), static_cast<int>(c.header.size()));
  p.AppendData("pp\xAA\xBB", 4);  // payload and two CRC bytes
  EXPECT_EQ(p.CheckMpakHeader(gw, term), c.check) << c.name;
  if (c.check == norcom::kMpakOk) {
    EXPECT_EQ(p.payloadOffset(), c.offset);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NorcomMpakCheck,
    ::testing::Values(MpakCase{"type 4", {0, 0, 7, 0, 0, 9, 0, 4, 0, 0, 0, 0x93}, 0, 13},
                      MpakCase{"type 2", {0, 0, 7, 0, 0, 9, 0, 2, 0, 0, 0}, 0, 12},
                      MpakCase{"wrong sender", {0, 0, 8, 0, 0, 9, 0, 4, 0, 0, 0, 0x93}, 1, 0},
                      MpakCase{"wrong addressee", {0, 0, 7, 0, 0, 1, 0, 4, 0, 0, 0, 0x93}, 2, 0},
                      MpakCase{"error byte", {0, 0, 7, 0, 0, 9, 5, 4, 0, 0, 0, 0x93}, 3, 0},
                      MpakCase{"too short", {0, 0, 7}, 1, 0}));

}  // namespace
