// The receiver against bytes written by hand: frames whole, byte by byte and
// in every split; the link bytes in every state; refusals with their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "norcomrx.h"

namespace {

using namespace norcom;
using Bytes = std::vector<unsigned char>;

// What the receiver decided, in order, as text.
struct Recorder : ReceiverSink {
  // Callbacks are logged in arrival order. The delivered packets are kept, so a test can read
  // their contents after feed returns.
  std::vector<std::string> log;
  std::vector<std::unique_ptr<NORCOMPacket>> frames;
  // Any reply that is neither ACKE nor ACKO is logged as NAK.
  void onLinkReply(unsigned char r) override { log.push_back(r == ACKE ? "ACKE" : r == ACKO ? "ACKO" : "NAK"); }
  void onEnq() override { log.push_back("ENQ"); }
  void onBadFrame(BadFrame why) override {
    // Indexed by the BadFrame value, so this order must match the enum's order.
    static const char* names[] = {"bad:etx-before-soh", "bad:etx-in-parameters", "bad:crc", "bad:too-long"};
    log.push_back(names[static_cast<int>(why)]);
  }
  void onFrame(std::unique_ptr<NORCOMPacket> f) override {
    log.push_back(std::string("frame:") + f->primitive() + (f->even() ? ":even" : ":odd") + (f->more() ? ":more" : ""));
    frames.push_back(std::move(f));
  }
};

// A frame as the modem sends it; CRC computed bit by bit here, apart from
// the codec's table.
Bytes wire(char primitive, const std::string& params, const Bytes& data, bool even, bool breakCrc = false) {
  // The CRC covers the primitive, the parameters, the marker (0x02 even, 0x12 odd) and the data.
  // SOH is not part of it.
  Bytes plain(params.size() + 2);
  plain[0] = static_cast<unsigned char>(primitive);
  std::copy(params.begin(), params.end(), plain.begin() + 1);
  plain[params.size() + 1] = even ? 0x02 : 0x12;
  plain.insert(plain.end(), data.begin(), data.end());
  // Starts at 0xFFFF and shifts right with 0x8408 for each set low bit. The result is appended low
  // byte first. breakCrc flips one bit of the high byte.
  unsigned crc = 0xFFFF;
  for (unsigned char b : plain) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  if (breakCrc) crc ^= 0x0100;
  plain.push_back(static_cast<unsigned char>(crc & 0xFF));
  plain.push_back(static_cast<unsigned char>(crc >> 8));
  Bytes out{0x01};
  // Each link byte, the CRC bytes included, becomes DLE and then the byte with its high bit set.
  // For example, 0x03 becomes 0x10 0x83.
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const unsigned char b = plain[i];
    // The marker travels bare; everything else the link uses is escaped.
    const bool marker = i == 1 + params.size();
    if (!marker && (b == 1 || b == 3 || b == 5 || b == 6 || b == 0x10 || b == 0x15 || b == 0x16)) {
      out.push_back(0x10);
      out.push_back(static_cast<unsigned char>(b | 0x80));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x03);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes tail(const Bytes& b, std::size_t from) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()); }

// Runs a fresh receiver over the whole input in a single feed.
std::vector<std::string> run(const Bytes& bytes) {
  Recorder r;
  NORCOMReceiver rx(r);
  rx.feed(bytes.data(), static_cast<int>(bytes.size()));
  return r.log;
}

struct RxCase {
  const char* name;
  Bytes bytes;
  std::vector<std::string> log;
};

class NorcomReceiverTable : public ::testing::TestWithParam<RxCase> {};

// The same bytes are fed whole and then one at a time. Matching logs show that the receiver's
// state carries across feed calls.
TEST_P(NorcomReceiverTable, OneChunkAndByteByByteAgree) {
  const RxCase& c = GetParam();
  EXPECT_EQ(run(c.bytes), c.log) << c.name;
  Recorder r;
  NORCOMReceiver rx(r);
  for (unsigned char b : c.bytes) rx.feed(&b, 1);
  EXPECT_EQ(r.log, c.log) << c.name << " (byte by byte)";
}

// Stored data also holds the marker and the two CRC bytes, as FrameKeepsItsBytes shows. So
// kDataSize bytes of payload overflow the buffer.
const Bytes kLongData(kDataSize, 'a');

// In "link replies inside a frame", tail drops SOH and the primitive. An ACKE byte after 'R' is
// reported on its own, and the frame it interrupts is still delivered.
INSTANTIATE_TEST_SUITE_P(
    Table, NorcomReceiverTable,
    ::testing::Values(
        RxCase{"reset indication", wire('X', "", {}, false), {"frame:X:odd"}},
        RxCase{"link replies and ENQ", {0x06, 0x16, 0x15, 0x05}, {"ACKE", "ACKO", "NAK", "ENQ"}},
        RxCase{"link replies inside a frame", cat({Bytes{0x01, 'R', 0x06}, tail(wire('R', "", {}, true), 2)}),
               {"ACKE", "frame:R:even"}},
        RxCase{"ETX before SOH", {'z', 0x03}, {"bad:etx-before-soh"}},
        RxCase{"ETX in the parameters", {0x01, 'g', 'S', '5', 0x03}, {"bad:etx-in-parameters"}},
        RxCase{"ETX right after SOH", {0x01, 0x03}, {"bad:etx-in-parameters"}},
        RxCase{"bad CRC", wire('t', "I42", {}, true, true), {"bad:crc"}},
        RxCase{"escaped data and CRC", wire('d', "I1", {0x01, 0x03, 0x05, 0x06, 0x10, 0x15, 0x16}, true),
               {"frame:d:even"}},
        RxCase{"M item marks more", wire('d', "I4;M", {1}, false), {"frame:d:odd:more"}},
        RxCase{"M as the first item", wire('d', "M;I4", {1}, true), {"frame:d:even:more"}},
        RxCase{"M inside a value does not", wire('d', "IM", {1}, true), {"frame:d:even"}},
        RxCase{"SOH restarts a frame", cat({Bytes{0x01, 'g', 'S'}, wire('l', "I3", {}, true)}), {"frame:l:even"}},
        RxCase{"too many parameters", wire('g', std::string(kMaxParameters + 1, 'S'), {}, true), {"bad:too-long"}},
        RxCase{"too much data", wire('d', "I1", kLongData, true), {"bad:too-long"}},
        RxCase{"good frame after a long one", cat({wire('d', "I1", kLongData, true), wire('t', "I1", {}, true)}),
               {"bad:too-long", "frame:t:even"}}));

// Two frames with a bare ACKO between them, cut at every position from 0 to the full size, empty
// feeds included. Each cut must give both frames and the reply, in order.
TEST(NorcomReceiver, EverySplitOfTwoFramesGivesBoth) {
  const Bytes both = cat({wire('d', "I42", {0x10, 0x06, 'x'}, true), Bytes{0x16}, wire('R', "", Bytes(9, 'O'), false)});
  for (std::size_t cut = 0; cut <= both.size(); ++cut) {
    Recorder r;
    NORCOMReceiver rx(r);
    rx.feed(both.data(), static_cast<int>(cut));
    rx.feed(both.data() + cut, static_cast<int>(both.size() - cut));
    ASSERT_EQ(r.log, (std::vector<std::string>{"frame:d:even", "ACKO", "frame:R:odd"})) << cut;
  }
}

// Data holds the marker, the two data bytes and two CRC bytes, for 5 in all. The unescaped length
// of 13 is SOH, the primitive, "I42;M", those 5 bytes and ETX.
TEST(NorcomReceiver, FrameKeepsItsBytes) {
  Recorder r;
  NORCOMReceiver rx(r);
  const Bytes f = wire('d', "I42;M", {0x10, 'a'}, true);
  rx.feed(f.data(), static_cast<int>(f.size()));
  ASSERT_EQ(r.frames.size(), 1u);
  const NORCOMPacket& p = *r.frames[0];
  EXPECT_EQ(p.FindParameter('I'), "42");
  ASSERT_EQ(p.GetDataLength(), 1 + 2 + 2);
  EXPECT_EQ(p.data()[0], 0x02);
  EXPECT_EQ(p.data()[1], 0x10);
  EXPECT_EQ(p.data()[2], 'a');
  EXPECT_EQ(p.unescapedLength(), 1 + 1 + 5 + 5 + 1);
  // The last frame received was even, so the receiver reports even.
  EXPECT_TRUE(rx.lastReceivedEven());
}

}  // namespace
