// MASC frames: the writers' bytes against frames written out by hand, the
// writers' refusals, the parity rule against a bit count, the hexadecimal
// helpers, and the receiver fed whole and in every split.
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <string>
#include <vector>

#include "masc_lwr.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Renders n bytes as upper-case hex, high nibble first, two characters a byte, so {0x01, 0xAB}
// gives "01AB"; the recorder uses it for received data and the round trip for expected data, so
// both sides compare as plain strings.
std::string hexOf(const unsigned char* p, std::size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Everything the receiver reported, one text per event.
struct Recorder : masc::RxSink {
  // One text per callback, in arrival order, so a table compares whole sequences; the first
  // character names the event: L long frame, A acknowledgement, P protocol frame, S short frame, ^
  // repeat request, B line break.
  std::vector<std::string> events;
  // Watchdog calls are only counted and never put into events, so the event tables stay the same
  // whatever the timing.
  int watchdogStarts = 0;
  int watchdogStops = 0;
  std::uint32_t lastWatchdog = 0;
  // Checks that text is terminated exactly at textLength, then records "L", the type character,
  // the text and the data in hex, for example "L0:M:0102".
  void longFrame(unsigned char type, const char* text, std::size_t textLength, const unsigned char* data,
                 std::size_t dataLength) override {
    EXPECT_EQ(std::strlen(text), textLength);
    events.push_back(std::string("L") + static_cast<char>(type) + ":" + text + ":" + hexOf(data, dataLength));
  }
  void ackFrame(unsigned char ack) override { events.push_back(std::string("A") + static_cast<char>(ack)); }
  void protocolFrame(const char* text) override { events.push_back(std::string("P") + text); }
  void shortFrame(unsigned char type) override { events.push_back(std::string("S") + static_cast<char>(type)); }
  void repeatRequest(unsigned char type) override {
    // Type 0 is written as "00", so "^00" marks the repeat requests raised by binary frames, while
    // a hex frame of type '0' gives "^0".
    events.push_back(std::string("^") + (type == 0 ? std::string("00") : std::string(1, static_cast<char>(type))));
  }
  void lineBreak() override { events.push_back("B"); }
  void startWatchdog(std::uint32_t ms) override {
    ++watchdogStarts;
    lastWatchdog = ms;
  }
  void stopWatchdog() override { ++watchdogStops; }
};

// The check of a hexadecimal frame, computed here from the wire format.
std::string hexFrame(const std::string& bodyAfterLength, char type = '0') {
  // The length field counts the whole frame: the body plus '^', the type, three length digits, two
  // check digits and the CR, so the body "T:" gives 2 + 8 = 10.
  const std::size_t length = bodyAfterLength.size() + 2 + 5 + 1;
  char head[8];
  std::snprintf(head, sizeof head, "^%c%03zX", type, length);
  std::string f = head + bodyAfterLength;
  // The check is the XOR of every character from '^' through the last body character. It goes on
  // the line as two upper-case hex digits before the CR.
  unsigned char x = 0;
  for (unsigned char c : f) x ^= c;
  char check[3];
  std::snprintf(check, sizeof check, "%02X", x);
  return f + check + "\r";
}

int ones(unsigned char b) { return static_cast<int>(std::bitset<8>(b).count()); }

// All 256 byte values: withParity must leave an even number of ones across the eight bits without
// touching the low seven, and evenParity is true when the byte's own count is even. For example
// '^' (0x5E) has five ones and so becomes 0xDE.
TEST(MascParity, EveryByteLeavesEvenAndKeepsItsLowBits) {
  for (int i = 0; i < 256; ++i) {
    const auto b = static_cast<unsigned char>(i);
    const unsigned char p = masc::withParity(b);
    EXPECT_EQ(ones(p) % 2, 0) << i;
    EXPECT_EQ(p & 0x7F, b & 0x7F) << i;
    EXPECT_EQ(masc::evenParity(b), ones(b) % 2 == 0) << i;
  }
}

TEST(MascWriter, ShortFrameVectors) {
  struct Case {
    int lineMode;
    std::string frame;
    Bytes expected;
  };
  // Modes 1 and 2 set the parity bit on each byte and mode 0 sends the bytes unchanged. '*' (0x2A,
  // three ones) becomes 0xAA, while '?' (0x3F, six ones) stays as it is.
  const Case cases[] = {
      {1, "^?\r", {0xDE, 0x3F, 0x8D}},
      {2, "^?\r", {0xDE, 0x3F, 0x8D}},
      {0, "^?\r", {0x5E, 0x3F, 0x0D}},
      {1, "^*1\r", {0xDE, 0xAA, 0xB1, 0x8D}},
      {1, "^~2 \r", {0xDE, 0x7E, 0xB2, 0xA0, 0x8D}},
  };
  for (const auto& c : cases) {
    unsigned char out[masc::kMaxShort];
    const Bytes in = bytesOf(c.frame);
    ASSERT_EQ(masc::encodeShort(c.lineMode, in.data(), in.size(), out), c.expected.size());
    EXPECT_EQ(Bytes(out, out + c.expected.size()), c.expected) << c.frame << " mode " << c.lineMode;
  }
  // Input one byte longer than kMaxShort, and empty input, both return 0, which the caller takes
  // as nothing written.
  unsigned char out[masc::kMaxShort + 1];
  const Bytes tooLong(masc::kMaxShort + 1, 'x');
  EXPECT_EQ(masc::encodeShort(1, tooLong.data(), tooLong.size(), out), 0u);
  EXPECT_EQ(masc::encodeShort(1, tooLong.data(), 0, out), 0u);
}

TEST(MascWriter, LongFrameVectors) {
  struct Case {
    int format;
    int lineMode;
    std::string text;
    Bytes data;
    std::string expected;  // before parity
    std::uint16_t length;
  };
  // The expected lengths follow from hexFrame's rule: "M 3" with data 01 AB is the body "M
  // 3:01AB", eight characters, plus 8, giving 16.
  const Case cases[] = {
      // Text without data: L = 10.
      {1, 0, "T", {}, hexFrame("T:"), 10},
      {1, 0, "F P", {}, hexFrame("F P:"), 12},
      {2, 1, "M 3", {0x01, 0xAB}, hexFrame("M 3:01AB"), 16},
      {1, 2, "2 03,338,0,32", {}, hexFrame("2 03,338,0,32:"), 22},
  };
  for (const auto& c : cases) {
    unsigned char out[masc::kFrameBuffer];
    // The '0' passed here is the frame type character. r.length is the frame's length field and
    // r.onLine is the number of bytes written to out.
    const auto r = masc::encodeLong(c.format, c.lineMode, '0', c.text.data(), c.text.size(), c.data.data(),
                                    c.data.size(), out);
    ASSERT_EQ(r.length, c.length) << c.text;
    // For a hex frame the bytes on the line equal the length field, as hexFrame builds them.
    ASSERT_EQ(r.onLine, c.expected.size());
    EXPECT_FALSE(r.binary);
    Bytes expected = bytesOf(c.expected);
    // The expectation is built without parity and then gets parity on every byte in modes 1 and 2,
    // the same as the short frames.
    if (c.lineMode > 0) {
      for (auto& b : expected) b = masc::withParity(b);
    }
    EXPECT_EQ(Bytes(out, out + r.onLine), expected) << c.text;
  }
}

TEST(MascWriter, BinaryFrameOfTwoTextCharactersAndFourBytes) {
  const Bytes data = {0x5E, 0x0D, 0x00, 0xFF};
  unsigned char out[masc::kFrameBuffer];
  // Format 2 on a mode 2 line comes out binary. The length field is 2 text + 4 data + 9 = 15, and
  // 14 bytes are written. The data goes through raw, even 0x5E and 0x0D, and no expected byte
  // carries a parity bit.
  const auto r = masc::encodeLong(2, 2, '0', "AB", 2, data.data(), data.size(), out);
  ASSERT_TRUE(r.binary);
  EXPECT_EQ(r.length, 15);
  EXPECT_EQ(r.onLine, 14);
  // Header: '^', type byte 0, the length big-endian, then the XOR of both length bytes with 0x5E
  // (0x0F ^ 0x5E = 0x51). Text and ':' follow, then the raw data.
  Bytes expected = {'^', 0x00, 0x00, 0x0F, 0x0F ^ 0x5E, 'A', 'B', ':', 0x5E, 0x0D, 0x00, 0xFF};
  unsigned char x = 0;
  for (auto b : expected) x ^= b;
  expected.push_back(x);
  expected.push_back('\r');
  EXPECT_EQ(Bytes(out, out + r.onLine), expected);
}

TEST(MascWriter, RefusesWhatCannotBeFramed) {
  struct Case {
    const char* name;
    int format;
    int lineMode;
    std::size_t text;
    std::size_t data;
    const char* textChars;
  };
  // The limits, worked out: a hex frame of 200 text characters and 471 data bytes is 200 + 1 + 942
  // + 8 = 1151, one over 1150. A binary frame of 1 + 815 + 9 = 825 is one over 824. 561 data bytes
  // are refused even in format 3, where the frame would still fit 824.
  const Case cases[] = {
      {"format 0", 0, 2, 1, 0, "M"},
      {"empty text", 1, 1, 0, 0, "M"},
      {"text of 257", 1, 1, 257, 0, nullptr},
      {"561 data bytes", 3, 2, 1, 561, "M"},
      {"hex over 1150", 1, 1, 200, 471, nullptr},
      {"binary over 824", 3, 2, 1, 815, "M"},
      {"a colon in the text", 1, 1, 3, 0, "a:b"},
      {"a control character in the text", 1, 1, 3, 0, "a\rb"},
      {"a frame start in the text", 3, 2, 3, 0, "a^b"},
  };
  const std::string longText(300, 'x');
  const Bytes data(600, 0x41);
  for (const auto& c : cases) {
    unsigned char out[masc::kFrameBuffer];
    // A null textChars takes the first c.text characters of the 300 'x' characters, so the lengths
    // above 256 can be tried.
    const char* text = c.textChars != nullptr ? c.textChars : longText.c_str();
    const auto r = masc::encodeLong(c.format, c.lineMode, '0', text, c.text, data.data(), c.data, out);
    EXPECT_EQ(r.length, 0) << c.name;
    EXPECT_EQ(r.onLine, 0) << c.name;
  }
  // The largest of each format still goes.
  unsigned char out[masc::kFrameBuffer];
  // The largest frames are accepted: hex 21 + 1 + 1120 + 8 = 1150, and binary 255 + 560 + 9 = 824.
  EXPECT_EQ(masc::encodeLong(1, 1, '0', longText.c_str(), 21, data.data(), 560, out).length, 1150);
  EXPECT_EQ(masc::encodeLong(3, 2, '0', longText.c_str(), 255, data.data(), 560, out).length, 824);
}

TEST(MascHex, Helpers) {
  std::uint32_t v = 7;
  // hexstrtoul reads exactly the given count of upper-case hex digits. It fails on lower case, on
  // a terminator reached early, on a count above 8 and on a null output.
  EXPECT_TRUE(masc::hexstrtoul("47E", &v, 3));
  EXPECT_EQ(v, 0x47Eu);
  EXPECT_TRUE(masc::hexstrtoul("FFFFFFFF", &v, 8));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_FALSE(masc::hexstrtoul("4e", &v, 2));  // lower case is not the modem's
  EXPECT_FALSE(masc::hexstrtoul("4", &v, 2));   // runs into the terminator
  EXPECT_FALSE(masc::hexstrtoul("123456789", &v, 9));
  EXPECT_FALSE(masc::hexstrtoul("12", nullptr, 2));

  // readHexField takes digits up to the given maximum and stops at the first non-digit, moving pos
  // past what it read. The ',' at text + 2 therefore stops it after "3A".
  const char* text = "3A,9";
  const char* pos = text;
  EXPECT_TRUE(masc::readHexField(&pos, &v, 4));
  EXPECT_EQ(v, 0x3Au);
  EXPECT_EQ(pos, text + 2);
  // With no digit at pos it still succeeds, gives 0 and leaves pos where it was.
  EXPECT_TRUE(masc::readHexField(&pos, &v, 4));  // no digit: 0, nothing read
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(pos, text + 2);
  pos = "12345";
  // A null output skips the digits: three are consumed from "12345", leaving "45". A maximum of 9
  // then fails.
  EXPECT_TRUE(masc::readHexField(&pos, nullptr, 3));
  EXPECT_STREQ(pos, "45");
  EXPECT_FALSE(masc::readHexField(&pos, &v, 9));

  char out[4] = "...";
  // writeHex writes exactly n digits of the value's low end and no terminator: 0xABCD with 2 gives
  // "CD", and out[2] keeps the '7' left over from "1A7".
  masc::writeHex(0x1A7, out, 3);
  EXPECT_STREQ(out, "1A7");
  masc::writeHex(0xABCD, out, 2);
  EXPECT_EQ(std::string(out, 2), "CD");
}

// ---------------------------------------------------------------- receiver

struct RxCase {
  const char* name;
  int lineMode;
  Bytes wire;  // parity already applied where the mode wants it
  std::vector<std::string> expected;
};

Bytes withParity(const std::string& s) {
  Bytes b = bytesOf(s);
  for (auto& c : b) c = masc::withParity(c);
  return b;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// As the modem sends it: the start with parity, the rest without.
Bytes binaryFrame(const std::string& text, const Bytes& data, int lengthAdjust = 0, bool badCheck = false) {
  // The same length rule as the writer's binary frames: text + data + 9. lengthAdjust lets a case
  // announce a wrong length; "M" with no data and -1 announces 9.
  const std::size_t length = text.size() + data.size() + 9 + lengthAdjust;
  Bytes f;
  f.reserve(length + 8);
  // Header as in the writer's binary test: '^', type 0, the length big-endian, and a length check
  // of both length bytes XORed with 0x5E.
  for (unsigned char b : {static_cast<unsigned char>('^'), static_cast<unsigned char>(0),
                          static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xFF),
                          static_cast<unsigned char>((length >> 8) ^ (length & 0xFF) ^ 0x5E)})
    f.push_back(b);
  for (char c : text) f.push_back(static_cast<unsigned char>(c));
  f.push_back(':');
  for (unsigned char b : data) f.push_back(b);
  // The XOR runs over every byte before parity goes on the start. badCheck flips its low bit so
  // the check fails by one bit.
  unsigned char x = 0;
  for (auto b : f) x ^= b;
  f.push_back(badCheck ? static_cast<unsigned char>(x ^ 1) : x);
  f.push_back('\r');
  // Parity goes on the '^' only after the check is taken, so the check covers the plain '^' while
  // the data bytes keep whatever top bit they have.
  f[0] = masc::withParity(f[0]);
  return f;
}

std::vector<RxCase> receiverCases() {
  const std::string good = hexFrame("M:0102");
  std::string badCheck = good;
  // Swaps the last check digit between '0' and '1', so it stays a hex digit but no longer matches
  // the XOR.
  badCheck[badCheck.size() - 2] = badCheck[badCheck.size() - 2] == '0' ? '1' : '0';
  std::string broken = good;  // a damaged data digit: skipped up to its CR
  // Index 8 is the second data digit ('^', '0', three length digits, 'M', ':', then the data at
  // 7), so the frame stays 14 bytes long and ends in its CR.
  broken[8] = 'G';
  // Three data digits: an odd count that cannot make whole bytes.
  std::string oddDigits = hexFrame("M:010");
  Bytes parityError = withParity(good);
  // Flipping the top bit of the first data digit leaves that byte with odd parity on a mode 1
  // line.
  parityError[7] ^= 0x80;
  Bytes mode0Odd = bytesOf(hexFrame("M:0102"));
  return {
      {"hex frame, mode 0", 0, bytesOf(good), {"L0:M:0102"}},
      {"hex frame, mode 1", 1, withParity(good), {"L0:M:0102"}},
      {"text without data", 1, withParity(hexFrame("T:")), {"L0:T:"}},
      {"parameter frame in mode 2", 2, withParity(hexFrame("2 03,338,0,32:", '%')), {"L%:2 03,338,0,32:"}},
      {"parameter frame in mode 1 is not one", 1, withParity(hexFrame("2 03,338,0,32:", '%')), {}},
      {"announcing 9 is skipped", 0, bytesOf("^0009T:\r"), {}},
      {"bad check: repeat", 0, bytesOf(badCheck), {"^0"}},
      {"broken frame of ten bytes or more ending in CR", 0, bytesOf(broken), {"^0"}},
      {"odd hex digits skipped", 0, bytesOf(oddDigits), {"^0"}},
      {"'^' mid-frame starts the next", 0, bytesOf("^0012M:01" + good), {"L0:M:0102"}},
      {"parity error in mode 1", 1, parityError, {"^0"}},
      {"mode 0 leaves parity to the port", 0, mode0Odd, {"L0:M:0102"}},
      {"ack '-'", 1, withParity("^*-\r"), {"A-"}},
      {"ack '1' then '0'", 0, bytesOf("^*1\r^*0\r"), {"A1", "A0"}},
      {"ack with another character", 0, bytesOf("^*2\r"), {}},
      {"short frames", 1, withParity("^?\r^!\r^#\r^&\r"), {"S?", "S!", "S#", "S&"}},
      {"unknown short frame", 1, withParity("^x\r"), {}},
      {"protocol frame in mode 2", 2, withParity("^~2 \r"), {"P2 "}},
      {"protocol frame in mode 1 is not one", 1, withParity("^~2 \r"), {}},
      {"binary frame: data unchecked", 2, cat(withParity("^*0\r"), binaryFrame("M", {0x80, 0x5E, 0x0D, 0x01})),
       {"A0", "Lo:M:805E0D01"}},
      {"binary frame with bad check", 2, binaryFrame("M", {1, 2, 3}, 0, true), {"^00"}},
      {"binary frame with bad length check", 2,
       [] {
         // f[4] is the length check byte; flipping a bit there makes the header inconsistent, and
         // the expected answer is "^00".
         Bytes f = binaryFrame("M", {1, 2, 3});
         f[4] ^= 1;
         return f;
       }(),
       {"^00"}},
      {"binary frame announcing 9: skipped, asked again", 2, binaryFrame("M", {}, -1), {"^00"}},
      {"binary frame in mode 1 is not one", 1, binaryFrame("M", {1}), {}},
      {"garbage between frames", 0, cat(bytesOf("xx\r\r::"), bytesOf(good)), {"L0:M:0102"}},
      {"text with a control character", 0, bytesOf(hexFrame("M\x01:")), {"^0"}},
      {"no text", 0, bytesOf(hexFrame(":00")), {"^0"}},
      {"binary frame whose start has no parity", 2,
       [] {
         // The start is put back to a plain '^', and in mode 2 the frame is still expected to be
         // read.
         Bytes f = binaryFrame("M", {7});
         f[0] = '^';
         return f;
       }(),
       {"Lo:M:07"}},
  };
}

// Each call builds a fresh receiver with the link up and restarted, then feeds the wire in two
// pieces at cut. Cut 0 and cut equal to the size give one empty piece, so whole feeding and
// zero-length calls are covered as well.
std::vector<std::string> feed(int lineMode, const Bytes& wire, std::size_t cut) {
  Recorder rec;
  masc::Receiver rx(rec);
  rx.lineMode = lineMode;
  rx.linkUp = true;
  rx.restart(0);
  rx.rxData(wire.data(), cut, 0);
  rx.rxData(wire.data() + cut, wire.size() - cut, 0);
  return rec.events;
}

TEST(MascReceiver, TableWholeAndSplitAtEveryByte) {
  for (const auto& c : receiverCases()) {
    // Every split point, from before the first byte to after the last, must give the same events
    // as the whole frame.
    for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
      EXPECT_EQ(feed(c.lineMode, c.wire, cut), c.expected) << c.name << " split at " << cut;
    }
  }
}

TEST(MascReceiver, RoundTripsOfTheWriterInEveryModeAndFormat) {
  struct Case {
    int format;
    int lineMode;
    std::size_t textLength;
    std::size_t dataLength;
  };
  const Case cases[] = {{1, 0, 1, 0},   {1, 1, 3, 17},  {2, 1, 256, 1},   {1, 2, 5, 560},
                        {2, 2, 1, 560}, {3, 2, 255, 0}, {2, 2, 20, 200},  {1, 0, 21, 560}};
  for (const auto& c : cases) {
    std::string text(c.textLength, 'a');
    // The characters run from 0x20 to 0x39, so they never include ':' (0x3A), '^' or a control
    // character, which the writer refuses in text.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(0x20 + (i * 7) % 26);
    Bytes data(c.dataLength);
    // Because 31 is odd, any 256 consecutive indexes give every byte value once. The 560-byte
    // cases therefore carry 0x5E, 0x0D and 0x00 inside the data.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + 5);
    unsigned char out[masc::kFrameBuffer];
    const auto r = masc::encodeLong(c.format, c.lineMode, '0', text.data(), text.size(), data.data(), data.size(), out);
    ASSERT_GT(r.length, 0) << c.format << "/" << c.lineMode;
    const Bytes wire(out, out + r.onLine);
    // A binary frame is reported with type 'o' and a hex frame with '0', the same as the receiver
    // table's "Lo" and "L0" events.
    const std::string expected = std::string("L") + (r.binary ? 'o' : '0') + ":" + text + ":" + hexOf(data.data(), data.size());
    // Wires over 200 bytes are split only at every seventh byte, to keep the number of feeds down.
    for (std::size_t cut = 0; cut <= wire.size(); cut += (wire.size() > 200 ? 7 : 1)) {
      const auto events = feed(c.lineMode, wire, cut);
      ASSERT_EQ(events.size(), 1u) << c.format << "/" << c.lineMode << " cut " << cut;
      EXPECT_EQ(events[0], expected);
    }
  }
}

TEST(MascReceiver, LineFlags) {
  struct Case {
    unsigned short flags;
    std::vector<std::string> expected;
  };
  // Break and DSR off each give one line break event; overrun and the bare 0x4 flag give nothing.
  const Case cases[] = {{masc::kFlagBreak, {"B"}}, {masc::kFlagDsrOff, {"B"}}, {masc::kFlagOverrun, {}}, {0x4, {}}};
  for (const auto& c : cases) {
    Recorder rec;
    masc::Receiver rx(rec);
    rx.rxData(nullptr, 0, c.flags);
    EXPECT_EQ(rec.events, c.expected) << c.flags;
  }
  // A port error inside a frame damages it: the frame becomes a repeat
  // request at its CR instead of a good frame.
  Recorder rec;
  masc::Receiver rx(rec);
  const Bytes good = bytesOf(hexFrame("M:0102"));
  // The parity flag arrives between the first 8 bytes and the rest, with no data of its own.
  rx.rxData(good.data(), 8, 0);
  rx.rxData(nullptr, 0, masc::kFlagParity);
  rx.rxData(good.data() + 8, good.size() - 8, 0);
  EXPECT_EQ(rec.events, std::vector<std::string>{"^0"});
}

TEST(MascReceiver, WatchdogFollowsTheLineAndARestartDropsThePartialFrame) {
  Recorder rec;
  masc::Receiver rx(rec);
  rx.linkUp = true;
  rx.baud = 9600;
  rx.intraMargin = 500;
  const Bytes good = bytesOf(hexFrame("M:0102"));  // L = 14
  // Four bytes do not yet complete the three length digits, which end with the fifth byte.
  rx.rxData(good.data(), 4, 0);
  EXPECT_EQ(rec.watchdogStarts, 0);  // before the fifth byte
  rx.rxData(good.data() + 4, 2, 0);
  EXPECT_EQ(rec.watchdogStarts, 1);
  // At 9600 baud one byte takes a millisecond: 14 - 6 = 8 bytes remain, plus intraMargin 500,
  // gives 508.
  EXPECT_EQ(rec.lastWatchdog, 8u + 500u);  // 14 - 6 bytes at one a millisecond
  rx.baud = 2400;
  rx.rxData(good.data() + 6, 2, 0);
  // At 2400 baud a byte takes 4 ms; after 8 bytes, 6 remain: 6 × 4 + 500 = 524.
  EXPECT_EQ(rec.lastWatchdog, 6u * 4 + 500u);
  // The watchdog fired: what follows is a new frame.
  rx.requestRestart();
  rx.rxData(good.data(), good.size(), 0);
  EXPECT_EQ(rec.events, std::vector<std::string>{"L0:M:0102"});
  // Not before the link is up.
  Recorder down;
  masc::Receiver rx2(down);
  // rx2 never sets linkUp, and 8 bytes still start no watchdog.
  rx2.rxData(good.data(), 8, 0);
  EXPECT_EQ(down.watchdogStarts, 0);
}

}  // namespace
