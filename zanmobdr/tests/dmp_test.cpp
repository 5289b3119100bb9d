// DMP frames against wire bytes written by hand from the format: encoding,
// decoding in one chunk and split at every byte, the block check, escapes,
// errors with their single NAK, and the station-address rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drpacket.h"
#include "zan/trace.h"
#include "zantest/trace_env.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The driver side of the decoder, recorded.
struct FakeLink : DRLink {
  // The trace the decoder writes to through trace().
  CTrace tr{"DMPTEST"};
  Bytes sent;      // control bytes sent (NAK)
  Bytes controls;  // control bytes handed over between frames
  // SplitAtEveryByteBoundaryDecodesTheSame counts these: one start while a frame waits for its
  // rest, and two stops in all over the two calls.
  int timerStarts = 0;
  int timerStops = 0;
  void stopCharacterTimer() override { ++timerStops; }
  void startCharacterTimer() override { ++timerStarts; }
  // Records the token and returns 0 for every one, so each NAK the decoder sends is seen in sent.
  std::uint16_t SendControl(unsigned char token) override {
    sent.push_back(token);
    return 0;
  }
  // Control bytes that arrive outside a frame land here in arrival order, not in sent.
  void HandleControlByte(unsigned char token) override { controls.push_back(token); }
  CTrace& trace() override { return tr; }
};

// Builds a wire frame through a DRPacket whose buffer holds size bytes. An empty result means
// Encode refused, so a comparison with wire bytes fails visibly. The default of 2058 leaves room
// for 1024 data bytes that are all DLE.
Bytes encode(unsigned char letter, const char* address, const Bytes& data, bool withAddress, int size = 2058) {
  DRPacket p(size);
  p.letter = letter;
  if (address) p.SetAddress(address);
  // Empty data goes in as a null pointer, the way a frame without a data block is asked for.
  const int n = p.Encode(size, data.empty() ? nullptr : data.data(), static_cast<int>(data.size()), withAddress);
  if (n < 0) return {};
  return Bytes(p.frame.get(), p.frame.get() + n);
}

// A copy of one decoded frame, taken because feed calls Reset right after it.
struct Decoded {
  bool good = false;
  std::string address;
  unsigned char letter = 0;
  Bytes data;
};

// Copies the bytes out of p.data before the caller's Reset.
Decoded snapshot(const DRPacket& p) {
  return {p.IsGood(), p.address, p.letter, Bytes(p.data, p.data + p.length)};
}

// Feeds a whole buffer the way the Ready state does, collecting every frame
// that ended (good or not) before the decoder reset.
std::vector<Decoded> feed(DRPacket& p, FakeLink& link, const Bytes& bytes) {
  // DoDMPEncoding returns how many bytes it left unread, or a negative value when the buffer ran
  // out inside a frame. For example, with one NUL byte ahead of the 4-byte good frame, the first
  // call returns 4, at moves on by 5 - 4 = 1, and the next call ends the good frame with 0.
  std::vector<Decoded> out;
  const unsigned char* at = bytes.data();
  int left = static_cast<int>(bytes.size());
  while (left > 0) {
    const int rest = p.DoDMPEncoding(link, at, left);
    if (rest < 0) break;
    at += left - rest;
    left = rest;
    // eotSeen marks a frame that reached its end, good or bad. Garbage that was skipped without a
    // frame adds nothing.
    if (p.eotSeen) out.push_back(snapshot(p));
    p.Reset();
  }
  return out;
}

class DmpTest : public ::testing::Test {
 protected:
  // Level 3 lets the decoder's message, checked at the end of ErrorsNakOnceResetAndResync, be
  // recorded.
  void SetUp() override { zantest::TraceEnv::setLevel(3); }
  zantest::TraceEnv env;
  FakeLink link;
};

TEST_F(DmpTest, EncodesAddressedAndEmptyFrames) {
  struct Case {
    const char* what;
    unsigned char letter;
    const char* address;
    Bytes data;
    bool withAddress;
    Bytes wire;
  };
  // The block check covers SOH, address, letter, STX, each data byte once and EOT, but not the
  // framing DLEs. For the first case: 01^41^42^71^02^41^10^42^04 = 66. A letter left at 0 goes out
  // as 's' (0x73), so 01^73^04 = 76. An address that is held but not asked for is left off.
  const Case cases[] = {
      {"q to AB with 41 10 42", 'q', "AB", {0x41, 0x10, 0x42}, true,
       {0x01, 0x41, 0x42, 0x71, 0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x04, 0x66}},
      {"letter unset, no data", 0, nullptr, {}, false, {0x01, 0x73, 0x04, 0x76}},
      {"address held but not asked for", 'q', "AB", {}, false, {0x01, 0x71, 0x04, 0x74}},
      // 01^50^2E^30^73^02^4E^45^54^04: the modem command as the driver sends it.
      {"NETSTAT to P.0", 's', "P.0", {'N', 'E', 'T'}, true,
       {0x01, 'P', '.', '0', 's', 0x10, 0x02, 'N', 'E', 'T', 0x10, 0x04,
        static_cast<unsigned char>(0x01 ^ 'P' ^ '.' ^ '0' ^ 's' ^ 0x02 ^ 'N' ^ 'E' ^ 'T' ^ 0x04)}},
      {"GO query", 'l', "GO", {}, true,
       {0x01, 'G', 'O', 'l', 0x04, static_cast<unsigned char>(0x01 ^ 'G' ^ 'O' ^ 'l' ^ 0x04)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.letter, c.address, c.data, c.withAddress), c.wire) << c.what;
  }
}

// A refused encoding also clears length, letter and attempts.
TEST_F(DmpTest, EncodingThatDoesNotFitIsRefusedAndResets) {
  DRPacket p(16);
  p.letter = 'q';
  p.attempts = 2;
  // The 12 DLEs are doubled to 24 on the wire, beyond the 16-byte limit before any framing is
  // added.
  const Bytes data(12, 0x10);  // doubled on the wire: far beyond 16
  EXPECT_EQ(p.Encode(16, data.data(), 12, false), -1);
  EXPECT_EQ(p.length, 0);
  EXPECT_EQ(p.letter, 0);
  EXPECT_EQ(p.attempts, 0);
  // Exactly at the limit is too long as well; one byte below fits.
  const Bytes four(4, 0x41);  // 01 71 10 02 41x4 10 04 bcc = 11 bytes
  DRPacket q(16);
  q.letter = 'q';
  // An 11-byte frame is refused at a limit of 11, so the frame must be shorter than the size
  // given.
  EXPECT_EQ(q.Encode(11, four.data(), 4, false), -1);
  q.letter = 'q';
  EXPECT_EQ(q.Encode(12, four.data(), 4, false), 11);
  // With no buffer, even an empty frame is refused, whatever size is passed.
  DRPacket none(0);
  EXPECT_EQ(none.Encode(2058, nullptr, 0, false), -1);
}

TEST_F(DmpTest, DecodesHandWrittenFrames) {
  struct Case {
    const char* what;
    Bytes wire;
    bool good;
    const char* address;
    unsigned char letter;
    Bytes data;
  };
  // A bad block check still yields the address, letter and data. A header of one character is
  // taken as the address, and the letter then becomes 's'.
  const Case cases[] = {
      {"to AB with a stuffed DLE", {0x01, 0x41, 0x42, 0x71, 0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x04, 0x66}, true, "AB", 'q',
       {0x41, 0x10, 0x42}},
      {"no data", {0x01, 0x73, 0x04, 0x76}, true, "", 's', {}},
      {"10 04 inside data", {0x01, 0x73, 0x10, 0x02, 0x10, 0x10, 0x04, 0x10, 0x04, 0x73 ^ 0x02 ^ 0x10 ^ 0x04 ^ 0x04 ^ 0x01},
       true, "", 's', {0x10, 0x04}},
      {"EOT without DLE in data is data", {0x01, 0x73, 0x10, 0x02, 0x04, 0x10, 0x04, 0x01 ^ 0x73 ^ 0x02 ^ 0x04 ^ 0x04}, true,
       "", 's', {0x04}},
      {"letter missing becomes s", {0x01, 0x50, 0x04, 0x01 ^ 0x50 ^ 0x04}, true, "P", 's', {}},
      {"block check wrong", {0x01, 0x73, 0x04, 0x77}, false, "", 's', {}},
      {"data block wrong check", {0x01, 0x73, 0x10, 0x02, 0x41, 0x10, 0x04, 0x00}, false, "", 's', {0x41}},
      {"STX without DLE: raw data until EOT", {0x01, 0x73, 0x02, 0x41, 0x42, 0x04, 0x01 ^ 0x73 ^ 0x02 ^ 0x41 ^ 0x42 ^ 0x04},
       true, "", 's', {0x41, 0x42}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh packet and link, so sent is checked for that case alone.
    DRPacket p(0);
    FakeLink l;
    auto frames = feed(p, l, c.wire);
    ASSERT_EQ(frames.size(), 1u) << c.what;
    EXPECT_EQ(frames[0].good, c.good) << c.what;
    EXPECT_EQ(frames[0].address, c.address) << c.what;
    EXPECT_EQ(frames[0].letter, c.letter) << c.what;
    EXPECT_EQ(frames[0].data, c.data) << c.what;
    EXPECT_TRUE(l.sent.empty()) << c.what;  // the decoder itself NAKs only errors
  }
}

TEST_F(DmpTest, RoundTripsEveryByteValue) {
  Bytes data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<unsigned char>(i));
  data.push_back(0x10);
  data.push_back(0x04);
  // All 256 byte values, plus a DLE EOT pair at the end, under a 10-character address, the longest
  // SetAddress takes.
  const Bytes wire = encode('q', "ABCDEFGHIJ", data, true);
  ASSERT_FALSE(wire.empty());
  DRPacket p(0);
  auto frames = feed(p, link, wire);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].good);
  EXPECT_EQ(frames[0].address, "ABCDEFGHIJ");
  EXPECT_EQ(frames[0].letter, 'q');
  EXPECT_EQ(frames[0].data, data);
}

TEST_F(DmpTest, SplitAtEveryByteBoundaryDecodesTheSame) {
  const Bytes wire = {0x01, 0x41, 0x42, 0x71, 0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x04, 0x66};
  for (std::size_t cut = 1; cut < wire.size(); ++cut) {
    DRPacket p(0);
    FakeLink l;
    EXPECT_EQ(p.DoDMPEncoding(l, wire.data(), static_cast<int>(cut)), -1) << cut;
    EXPECT_EQ(l.timerStarts, 1) << cut;  // waiting for the rest
    // The second call returns 0 because the frame ends on the buffer's last byte.
    EXPECT_EQ(p.DoDMPEncoding(l, wire.data() + cut, static_cast<int>(wire.size() - cut)), 0) << cut;
    EXPECT_EQ(l.timerStops, 2) << cut;
    EXPECT_TRUE(p.IsGood()) << cut;
    EXPECT_EQ(Bytes(p.data, p.data + p.length), (Bytes{0x41, 0x10, 0x42})) << cut;
  }
  // Byte by byte.
  DRPacket p(0);
  // The shared fixture link is used here, since its counters are not checked.
  for (std::size_t i = 0; i + 1 < wire.size(); ++i) ASSERT_EQ(p.DoDMPEncoding(link, &wire[i], 1), -1);
  EXPECT_EQ(p.DoDMPEncoding(link, &wire.back(), 1), 0);
  EXPECT_TRUE(p.IsGood());
}

// The state after each byte, fed one at a time.
TEST_F(DmpTest, StatesFollowTheFrameByteByByte) {
  using S = DRPacket::DecodeState;
  struct Step {
    unsigned char byte;
    S after;
  };
  // In the escaped block, DLE DLE goes back to data and DLE EOT goes to the check byte. A DLE
  // followed by any other byte drops back to Idle. A DLE before any SOH still opens a header.
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"escaped data block",
       {{0x01, S::Header}, {'G', S::Header}, {'s', S::Header}, {0x10, S::HeaderDle}, {0x02, S::EscapedData},
        {0x41, S::EscapedData}, {0x10, S::EscapedDle}, {0x10, S::EscapedData}, {0x10, S::EscapedDle},
        {0x04, S::Check}}},
      {"frame without data", {{0x01, S::Header}, {'s', S::Header}, {0x04, S::Check}}},
      {"block opened without DLE", {{0x01, S::Header}, {0x02, S::Data}, {0x10, S::Data}, {0x04, S::Check}}},
      {"DLE before SOH", {{0x10, S::HeaderDle}, {'s', S::HeaderDle}, {0x02, S::EscapedData}}},
      {"lone control byte", {{0x06, S::Idle}}},
      {"stray byte", {{0x7F, S::Idle}}},
      {"single DLE in data resets", {{0x01, S::Header}, {0x10, S::HeaderDle}, {0x02, S::EscapedData},
                                     {0x10, S::EscapedDle}, {0x41, S::Idle}}},
  };
  for (const auto& [what, steps] : cases) {
    DRPacket p(0);
    FakeLink l;
    // Every packet starts in Idle.
    EXPECT_EQ(p.decodeState(), S::Idle) << what;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      p.DoDMPEncoding(l, &steps[i].byte, 1);
      EXPECT_EQ(p.decodeState(), steps[i].after) << what << ", byte " << i;
    }
  }
}

// A zero count returns 0 and touches neither timer.
TEST_F(DmpTest, ZeroBytesReturnAtOnce) {
  DRPacket p(0);
  unsigned char b = 0;
  EXPECT_EQ(p.DoDMPEncoding(link, &b, 0), 0);
  EXPECT_EQ(link.timerStops, 0);
}

TEST_F(DmpTest, ControlBytesBetweenFramesGoToTheLink) {
  // ACK, NAK, DC3 and ENQ before the frame, and the ACK after it, all go to HandleControlByte.
  // None of them makes a NAK.
  const Bytes wire = {0x06, 0x15, 0x13, 0x05, 0x01, 0x73, 0x04, 0x76, 0x06};
  DRPacket p(0);
  auto frames = feed(p, link, wire);
  EXPECT_EQ(link.controls, (Bytes{0x06, 0x15, 0x13, 0x05, 0x06}));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].good);
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(DmpTest, ErrorsNakOnceResetAndResync) {
  struct Case {
    const char* what;
    Bytes wire;
    // The count of bytes left unread. For example, 4 means the call stopped right before the good
    // frame. The two garbage bytes give 5, one byte per call, yet only one NAK.
    int firstResult;  // of the first call over the whole buffer
    std::size_t goodFrames;
  };
  const Bytes good = {0x01, 0x73, 0x04, 0x76};
  auto with = [&](Bytes head) {
    head.insert(head.end(), good.begin(), good.end());
    return head;
  };
  const Case cases[] = {
      {"NUL between frames", with({0x00}), 4, 1},
      {"two garbage bytes, one NAK", with({0x00, 0x7F}), 5, 1},
      {"STX first", with({0x02}), 4, 1},
      {"EOT first", with({0x04}), 4, 1},
      {"SOH inside header starts the next frame", with({0x01, 0x41}), 4, 1},
      {"DLE DLE in header", with({0x01, 0x10, 0x10}), 4, 1},
      {"single DLE in data", with({0x01, 0x73, 0x10, 0x02, 0x41, 0x10, 0x41}), 0, 1},
      {"11-character address", with({0x01, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'}), 4, 1},
  };
  for (const auto& c : cases) {
    DRPacket p(0);
    FakeLink l;
    const int first = p.DoDMPEncoding(l, c.wire.data(), static_cast<int>(c.wire.size()));
    EXPECT_EQ(first, c.firstResult) << c.what;
    DRPacket q(0);
    FakeLink l2;
    auto frames = feed(q, l2, c.wire);
    std::size_t goods = 0;
    for (const auto& f : frames) goods += f.good ? 1 : 0;
    EXPECT_EQ(goods, c.goodFrames) << c.what;
    // Exactly one NAK per case, however many bad bytes come before the good frame.
    EXPECT_EQ(l2.sent, Bytes{0x15}) << c.what;
  }
  EXPECT_TRUE(env.logged("Invalid first byte of DMP packet: 0")) << env.log();
}

TEST_F(DmpTest, DataBeyondTheLimitMarksTheFrameBad) {
  // 1025 data bytes; the check byte covers only the first 1024, as a decoder
  // that dropped the rest would compute it: the frame must still be bad.
  Bytes wire = {0x01, 0x73, 0x10, 0x02};
  // The check byte covers SOH, letter, STX and EOT, and each data byte is XORed in below only
  // while i < 1024.
  unsigned char bcc = 0x01 ^ 0x73 ^ 0x02 ^ 0x04;
  for (int i = 0; i < 1025; ++i) {
    // Every seventh byte is a DLE, so the stuffing is exercised across the limit.
    const unsigned char b = static_cast<unsigned char>(i % 7 == 0 ? 0x10 : 0x41 + i % 20);
    wire.push_back(b);
    if (b == 0x10) wire.push_back(b);
    if (i < 1024) bcc ^= b;
  }
  wire.insert(wire.end(), {0x10, 0x04, bcc});
  DRPacket p(0);
  ASSERT_EQ(p.DoDMPEncoding(link, wire.data(), static_cast<int>(wire.size())), 0);
  EXPECT_EQ(p.length, 1024);
  EXPECT_EQ(p.bcc, bcc);
  EXPECT_TRUE(p.overflow);
  EXPECT_FALSE(p.IsGood());
  // Exactly 1024 is fine.
  Bytes data(1024, 0x10);
  const Bytes full = encode('s', nullptr, data, false);
  DRPacket q(0);
  ASSERT_EQ(q.DoDMPEncoding(link, full.data(), static_cast<int>(full.size())), 0);
  EXPECT_TRUE(q.IsGood());
  EXPECT_EQ(q.length, 1024);
}

// nakSent survives Reset, so a second bad byte after a Reset sends no further NAK. Only an SOH
// that starts a frame clears it.
TEST_F(DmpTest, NakSentIsClearedOnlyByTheNextFrame) {
  DRPacket p(0);
  const Bytes bad = {0x00};
  p.DoDMPEncoding(link, bad.data(), 1);
  p.Reset();
  p.DoDMPEncoding(link, bad.data(), 1);
  EXPECT_EQ(link.sent, Bytes{0x15});
  const Bytes soh = {0x01, 0x00};  // a frame starts, then garbage in its header is an address char
  p.Reset();
  p.DoDMPEncoding(link, soh.data(), 1);
  EXPECT_EQ(p.nakSent, 0);
}

TEST_F(DmpTest, StationAddressRules) {
  struct Case {
    const char* address;
    unsigned char letter;
    bool accepted;
  };
  // The letter changes the verdict: PP is refused with 's' but accepted with 'a'.
  const Case cases[] = {
      {"GO", 's', true},  {"P.0", 's', true}, {"AB.0", 's', true}, {"A", 's', true},  {"O", 's', true},
      {"AP", 's', true},  {"PP", 's', false}, {"P", 's', false},   {"ABC", 's', false}, {"GN", 's', true},
      {"HA", 's', false}, {"", 's', false},   {"a1", 's', false},  {"PP", 'a', true},  {"XYZ", 'r', true},
  };
  for (const auto& c : cases) EXPECT_EQ(DRPacket::IsAcceptedAddress(c.address, c.letter), c.accepted) << c.address;
  // Room for 10 characters and the terminator.
  char rest[11];
  // Strips the leading P. of a station address. An address without it, such as 0 or GO, leaves
  // rest empty.
  DRPacket::StripStationPrefix("P.0", rest, sizeof rest);
  EXPECT_STREQ(rest, "0");
  DRPacket::StripStationPrefix("0", rest, sizeof rest);
  EXPECT_STREQ(rest, "");
  DRPacket::StripStationPrefix("GO", rest, sizeof rest);
  EXPECT_STREQ(rest, "");
}

TEST_F(DmpTest, AddressHelpers) {
  DRPacket p(0);
  // Ten characters is the limit. A further PushAddressChar fails, an 11-character SetAddress fails
  // and keeps the old address, and a null pointer fails but clears it.
  EXPECT_TRUE(p.SetAddress("ABCDEFGHIJ"));
  EXPECT_FALSE(p.PushAddressChar('K'));
  EXPECT_FALSE(p.SetAddress("ABCDEFGHIJK"));
  EXPECT_STREQ(p.address, "ABCDEFGHIJ");
  EXPECT_FALSE(p.SetAddress(nullptr));
  EXPECT_STREQ(p.address, "");
}

}  // namespace
