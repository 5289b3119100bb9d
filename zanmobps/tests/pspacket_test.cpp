// Dial-up framing: the encoder, the deframer and the interpretation of a
// received type, checked against the gateway simulator's framing, which was
// written apart from the driver's.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "zantest/trace_env.h"
#include "plat/runtimedir.h"
#include "psconfig.h"
#include "pspacket.h"
#include "pssim/hdlc.h"
#include "zan/packet.h"
#include "zan/trace.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes hexBytes(const char* text) {
  Bytes out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<unsigned char>(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

const unsigned char kAddress[kBcdAddressSize] = {0x1F, 0xFF, 0x91, 0x9F, 0xFF, 0x55, 0x5F,
                                                 0xFF, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF};

// A driver stand-in: the configuration the framer reads and what it was
// told.
class FramingTest : public ::testing::Test, public DialLink {
 protected:
  // Each test gets a fresh DialCfg, so an outboundType changed by the framer or deframer in one
  // test cannot leak into the next. The defaults are callback and address acks on, outbound type
  // data, and kAddress as the local address.
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
    cfgStore = std::make_unique<DialCfg>(u"none", trace_);
    config().enableCallback = 1;
    config().enableAddrinfAcks = 1;
    config().outboundType = kDialTypeData;
    std::memcpy(config().localBCDPSTNAddress, kAddress, sizeof kAddress);
  }
  // Sets the runtime directory back to empty, so it no longer points into this test's temporary
  // directory.
  void TearDown() override { plat::setRuntimeDir(""); }

  DialCfg& config() { return *cfgStore; }
  // Returns the same store as config(). The framer and deframer read and change the configuration
  // through this override, so tests see those changes through config().
  DialCfg& cfg() override { return *cfgStore; }
  CTrace& trace() override { return trace_; }
  // Counts address-frame reports and keeps the length of the last one. keptLength stays -1 until
  // the first report.
  void addressFrameSent(const Packet& p) override {
    ++sent;
    keptLength = p.length();
  }
  void addressAcknowledged() override { ++acked; }
  void terminateReceived() override { ++terminated; }

  // Frames payload into a new DialPacket, with this fixture as the link. When framing fails, tests
  // expect a result of 0 and an empty vector. The result out-parameter is optional.
  Bytes frameOf(const Bytes& payload, int* result = nullptr) {
    Packet p(payload.data(), static_cast<int>(payload.size()));
    DialPacket dp(17, DialPacket::kCapacity, 3);
    int r = dp.GSM_HDLCFrame(&p, true, *this);
    if (result) *result = r;
    return Bytes(dp.bytes(), dp.bytes() + dp.size());
  }

  struct Got {
    std::uint16_t result;
    Bytes bytes;
  };
  // Passes the whole wire to one feed() call and records every delivered frame with its result
  // code, in order. The deframer is taken by reference, so a partial frame or a pending escape
  // carries over to the next call, which the byte-by-byte test needs.
  std::vector<Got> feed(DialDeframer& d, const Bytes& wire) {
    std::vector<Got> got;
    d.feed(wire.data(), wire.size(), *this,
           [&](DialPacket& f, std::uint16_t r) { got.push_back({r, Bytes(f.bytes(), f.bytes() + f.size())}); });
    return got;
  }

  zantest::TraceEnv env;
  CTrace trace_{"DIAL"};
  std::unique_ptr<DialCfg> cfgStore;
  int sent = 0, acked = 0, terminated = 0, keptLength = -1;
};

// Runs the FCS from 0xFFFF over "123456789", and its complement must equal 0x906E. Appending that
// complement and rerunning must then land on the constant kDialGoodFcs, so a receiver can check a
// frame without splitting off its FCS first.
TEST(DialFcs, PublishedCheckValueAndResidue) {
  const char* digits = "123456789";
  std::uint16_t fcs = dialFcs(0xFFFF, reinterpret_cast<const unsigned char*>(digits), 9);
  EXPECT_EQ(static_cast<std::uint16_t>(~fcs), 0x906E);
  unsigned char withFcs[11];
  std::memcpy(withFcs, digits, 9);
  // The complemented FCS goes out low byte first, then high byte.
  withFcs[9] = static_cast<unsigned char>(~fcs & 0xFF);
  withFcs[10] = static_cast<unsigned char>((~fcs >> 8) & 0xFF);
  EXPECT_EQ(dialFcs(0xFFFF, withFcs, 11), kDialGoodFcs);
  // The simulator's bitwise form agrees.
  EXPECT_EQ(pssim::fcs16(0xFFFF, withFcs, 11), kDialGoodFcs);
}

// Traced: the opening flag 7E comes first, then FF BB for a data frame. The payload 45 passes as
// is, 7E becomes 7D 5E, 7D becomes 7D 5D, and 00 passes. The FCS bytes 52 BB follow, then the
// closing flag.
TEST_F(FramingTest, DataFrameVector) {
  int r = 0;
  EXPECT_EQ(frameOf(hexBytes("45 7E 7D 00"), &r), hexBytes("7E FF BB 45 7D 5E 7D 5D 00 52 BB 7E"));
  EXPECT_EQ(r, 1);
  // The simulator frames the same body the same way.
  EXPECT_EQ(pssim::frame(hexBytes("FF BB 45 7E 7D 00")), hexBytes("7E FF BB 45 7D 5E 7D 5D 00 52 BB 7E"));
}

// Each case sets the outbound type and both flags, frames {01 02} and checks the result, the type
// left behind and the number of address reports. For example, Addr with acks on sends type byte DF
// plus the address, reports once and moves to AddrAwaitingAck. With acks off it sends the same
// frame but returns to Data without a report. Callback off selects CF.
TEST_F(FramingTest, OutboundTypesAndTheirTransitions) {
  struct Case {
    std::uint8_t type;
    std::uint32_t callback;
    std::uint32_t acks;
    int result;
    std::uint8_t typeByte;  // on the wire (0: no frame)
    bool address;
    std::uint8_t after;
    int sentCalls;
  } cases[] = {
      {kDialTypeData, 1, 1, 1, 0xBB, false, kDialTypeData, 0},
      {kDialTypeFirstData, 1, 1, 0, 0, false, kDialTypeFirstData, 0},
      {kDialTypeAddr, 1, 1, 1, 0xDF, true, kDialTypeAddrAwaitingAck, 1},
      {kDialTypeAddr, 1, 0, 1, 0xDF, true, kDialTypeData, 0},
      {kDialTypeAddrNoCallback, 0, 1, 1, 0xCF, true, kDialTypeAddrAwaitingAck, 1},
      {kDialTypeAddrAwaitingAck, 1, 1, 1, 0xDF, true, kDialTypeAddrAwaitingAck, 1},
      {kDialTypeAddrAwaitingAck, 0, 1, 1, 0xCF, true, kDialTypeAddrAwaitingAck, 1},
      {kDialTypeTerminate, 1, 1, 1, 0xEE, false, kDialTypeData, 0},
      {0x42, 1, 1, 0, 0, false, 0x42, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    config().outboundType = c.type;
    config().enableCallback = c.callback;
    config().enableAddrinfAcks = c.acks;
    // The fixture lives through the whole loop, so sent is cleared here, while each case sets the
    // configuration itself.
    sent = 0;
    int r = -1;
    Bytes wire = frameOf({0x01, 0x02}, &r);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(config().outboundType, c.after);
    EXPECT_EQ(sent, c.sentCalls);
    // A refused frame writes nothing and leaves the outbound type as it was, which the table's
    // after column repeats.
    if (!c.result) {
      EXPECT_TRUE(wire.empty());
      continue;
    }
    // The wire is checked with the simulator's deframer, not the driver's. The expected body is
    // FF, the type byte, the kBcdAddressSize address bytes only for address types, then the
    // payload.
    pssim::Deframer sim;
    std::vector<pssim::Deframer::Out> out;
    sim.feed(wire.data(), wire.size(), out);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].good);
    Bytes expected{0xFF, c.typeByte};
    if (c.address) expected.insert(expected.end(), kAddress, kAddress + kBcdAddressSize);
    expected.push_back(0x01);
    expected.push_back(0x02);
    EXPECT_EQ(out[0].body, expected);
  }
}

TEST_F(FramingTest, AFrameThatWouldNotFitIsNotWritten) {
  // 2100 flag bytes stuff to 4200: past the buffer.
  int r = -1;
  Bytes wire = frameOf(Bytes(2100, 0x7E), &r);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(wire.empty());
  // The largest that fits goes out whole.
  Bytes fits = frameOf(Bytes(4086, 0x41), &r);
  EXPECT_EQ(r, 1);
  // The size is the flag, FF, BB, 4086 payload bytes, two FCS bytes and the closing flag, which
  // makes 4092. Each FCS byte that needs stuffing adds one, for up to 4094.
  EXPECT_GE(fits.size(), 4092u);
  EXPECT_LE(fits.size(), 4094u);
  // An address frame that does not fit changes nothing.
  config().outboundType = kDialTypeAddr;
  // This payload is ten bytes over the one that just fit, before the address frame's
  // kBcdAddressSize address bytes are even added. The result must be 0, with no state change and
  // no report.
  frameOf(Bytes(4096, 0x41), &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(config().outboundType, kDialTypeAddr);
  EXPECT_EQ(sent, 0);
}

// Each body is framed by the simulator and fed to a new deframer. The test checks the result code,
// the bytes delivered, the outbound type afterwards and the ack and terminate callbacks. For
// example, "first data" (FF CC) delivers {07} and switches outbound to Addr. A matching echo while
// awaiting an ack is consumed, fires one ack and returns to Data, and any bytes after the address,
// such as 99, are still delivered.
TEST_F(FramingTest, ReceivedFramesAreInterpretedByType) {
  struct Case {
    const char* name;
    Bytes body;  // before framing
    std::uint8_t before;
    std::uint16_t result;
    Bytes delivered;
    std::uint8_t after;
    int acks, terms;
  };
  const Bytes address(kAddress, kAddress + kBcdAddressSize);
  Bytes wrongAddress = address;
  // Flipping the low bit of the last address byte gives the bytes left from wrongEcho once its FF
  // DF header is removed, so these are what the ignored wrong echo delivers.
  wrongAddress[kBcdAddressSize - 1] ^= 1;
  const Bytes echo = hexBytes("FF DF 1F FF 91 9F FF 55 5F FF 12 34 FF FF FF FF");
  const Bytes wrongEcho = hexBytes("FF DF 1F FF 91 9F FF 55 5F FF 12 34 FF FF FF FE");
  const Bytes echoAndMore = hexBytes("FF DF 1F FF 91 9F FF 55 5F FF 12 34 FF FF FF FF 99");
  const Case cases[] = {
      {"data", {0xFF, 0xBB, 1, 2}, kDialTypeData, kUnframeDeliver, {1, 2}, kDialTypeData, 0, 0},
      {"data with FF 03", {0xFF, 0x03, 0xFF, 0xBB, 1, 2}, kDialTypeData, kUnframeDeliver, {1, 2}, kDialTypeData, 0, 0},
      {"first data", {0xFF, 0xCC, 7}, kDialTypeData, kUnframeDeliver, {7}, kDialTypeAddr, 0, 0},
      {"data while awaiting", {0xFF, 0xBB, 1}, kDialTypeAddrAwaitingAck, kUnframeIgnored, {0xFF, 0xBB, 1},
       kDialTypeAddrAwaitingAck, 0, 0},
      {"matching echo", echo, kDialTypeAddrAwaitingAck, kUnframeConsumed, {}, kDialTypeData, 1, 0},
      {"echo with more", echoAndMore, kDialTypeAddrAwaitingAck, kUnframeConsumed, {0x99}, kDialTypeData, 1, 0},
      {"wrong echo", wrongEcho, kDialTypeAddrAwaitingAck, kUnframeIgnored, wrongAddress, kDialTypeAddrAwaitingAck, 0,
       0},
      {"echo without address", {0xFF, 0xDF, 1, 2}, kDialTypeAddrAwaitingAck, kUnframeIgnored, {0xFF, 0xDF, 1, 2},
       kDialTypeAddrAwaitingAck, 0, 0},
      {"terminate", {0xFF, 0xEE}, kDialTypeData, kUnframeTerminate, {}, kDialTypeData, 0, 1},
      {"0xCF is unknown", {0xFF, 0xCF, 1}, kDialTypeData, kUnframeIgnored, {0xFF, 0xCF, 1}, kDialTypeData, 0, 0},
      {"0xDE is unknown", {0xFF, 0xDE, 1}, kDialTypeData, kUnframeIgnored, {0xFF, 0xDE, 1}, kDialTypeData, 0, 0},
      {"shorter than its type bytes", {0xFF}, kDialTypeData, kUnframeIgnored, {0xFF}, kDialTypeData, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config().outboundType = c.before;
    // A fresh deframer and cleared counters for each case keep one case's leftovers out of the
    // next.
    acked = terminated = 0;
    DialDeframer d;
    auto got = feed(d, pssim::frame(c.body));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, c.result);
    EXPECT_EQ(got[0].bytes, c.delivered);
    EXPECT_EQ(config().outboundType, c.after);
    EXPECT_EQ(acked, c.acks);
    EXPECT_EQ(terminated, c.terms);
  }
}

// Each broken wire is followed by one good frame. Exactly that frame, with payload 42, must
// arrive, and the log written during the case must contain the listed code.
TEST_F(FramingTest, BrokenFramesAreDroppedAndTheNextOneStillArrives) {
  Bytes good = pssim::frame({0xFF, 0xBB, 0x42});
  struct Case {
    const char* name;
    Bytes wire;
  };
  Bytes badFcs = good;
  // Byte 3 is the payload byte 42, just after 7E FF BB, so flipping a bit there breaks only the
  // FCS.
  badFcs[3] ^= 0x01;
  Bytes overlong{0xFF, 0xBB};
  overlong.resize(4200, 0x33);
  const Case cases[] = {
      {"bad fcs", badFcs},
      {"escaped flag", {0x7E, 0xFF, 0xBB, 0x41, 0x7D, 0x7E}},
      {"over-long", pssim::frame(overlong)},
      {"garbage", {0x01, 0x02, 0x03, 0x7E}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is searched only from this mark, so a line from an earlier case cannot satisfy the
    // check.
    const std::size_t mark = env.log().size();
    DialDeframer d;
    Bytes wire = c.wire;
    wire.insert(wire.end(), good.begin(), good.end());
    auto got = feed(d, wire);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, Bytes{0x42});
    EXPECT_NE(env.log().substr(mark).find("0xC0020126"), std::string::npos);
  }
}

TEST_F(FramingTest, ADoubledEscapeStandsForOneEscapeOfTheNextByte) {
  // 7D 7D 5E: the second escape only escapes the next byte again, so the
  // three decode to 7E, and the frame check holds over FF BB 41 7E.
  struct Case {
    const char* name;
    Bytes payload;
    std::size_t escapes;  // 7D bytes put in front of the first stuffed byte
  };
  const Case cases[] = {
      {"doubled before a flag", {0x41, 0x7E}, 1},
      {"tripled before an escape", {0x7D, 0x42}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body{0xFF, 0xBB};
    body.insert(body.end(), c.payload.begin(), c.payload.end());
    Bytes wire = pssim::frame(body);
    // The first 7D after the opening flag is the escape of the first stuffed byte, and the extra
    // escapes go in front of it. In the second case, 7D 42 is sent as 7D 5D 42, and 7D 7D 7D 5D
    // must still decode to a single 7D.
    auto at = std::find(wire.begin() + 1, wire.end(), 0x7D);
    ASSERT_NE(at, wire.end());
    wire.insert(at, c.escapes, 0x7D);
    DialDeframer d;
    auto got = feed(d, wire);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, c.payload);
  }
}

// The frames, an empty one and 600 escape bytes stuffed to 1200 among them, are sent once as a
// single chunk and once a byte per call. Both must give the same four payloads in order, so the
// deframer's state has to survive a break inside a frame or right after an escape.
TEST_F(FramingTest, OneChunkOrByteByByteGiveTheSameFrames) {
  Bytes wire;
  std::vector<Bytes> payloads = {{0x7E, 0x7D, 0x00}, {}, Bytes(600, 0x7D), {0x01}};
  for (const auto& p : payloads) {
    Bytes f = frameOf(p);
    wire.insert(wire.end(), f.begin(), f.end());
  }
  DialDeframer whole, split;
  auto a = feed(whole, wire);
  std::vector<Got> b;
  for (unsigned char x : wire) {
    auto g = feed(split, {x});
    b.insert(b.end(), g.begin(), g.end());
  }
  ASSERT_EQ(a.size(), payloads.size());
  ASSERT_EQ(b.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(a[i].bytes, payloads[i]);
    EXPECT_EQ(b[i].bytes, payloads[i]);
  }
}

// Asking chop() to remove 5 of 4 bytes only logs and leaves the packet as it was. After that, the
// calls with true and with false each remove one byte, from opposite ends, which leaves {02 03}.
TEST_F(FramingTest, ChopRefusesMoreThanTheFrameHolds) {
  DialPacket p(17, DialPacket::kCapacity, 3);
  for (unsigned char b : {1, 2, 3, 4}) ASSERT_TRUE(p.put(b));
  p.chop(5, true, &trace_);
  EXPECT_EQ(p.size(), 4);
  EXPECT_TRUE(env.logged("attempt to remove 5 from packet of length 4"));
  p.chop(1, true, &trace_);
  p.chop(1, false, &trace_);
  EXPECT_EQ(Bytes(p.bytes(), p.bytes() + p.size()), (Bytes{2, 3}));
}

}  // namespace
