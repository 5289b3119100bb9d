// The link's decisions: the modem's link parameters, the control texts and
// speed digits, status answers, delivery reports and the error code table;
// the MPAK header, received MPAKs and the network status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "masc_upr.h"
#include "mpak.h"

namespace {

TEST(MascInitParams, Table) {
  struct Case {
    const char* name;
    int version;
    const char* rest;
    int lineMode;
    std::uint32_t baud;
    bool ok;
    int newMode;
    std::uint32_t ack, intra, gap;
  };
  // MASC 1 wants LLL as exactly "47E" (three digits) and one digit after the comma; 5 gives a gap
  // of 50 and 0 none. In MASC 2, MM and A are hex times 10: 32 gives an intra margin of 500 and 10
  // gives 160, while A gives a gap of 100. NN must match the count of the fields that follow.
  const Case cases[] = {
      {"MASC 1 LLL 47E, TTTT 5", 1, " 47E,5", 1, 9600, true, 1, 10000, 500, 50},
      {"MASC 1 LLL 47D refused", 1, " 47D,5", 1, 9600, false, 1, 0, 0, 0},
      {"MASC 1 answer on a MASC 2 line falls back", 1, " 47E,0", 2, 9600, true, 1, 10000, 500, 0},
      {"MASC 1 on a 7-bit line stays", 1, " 47E,0", 0, 9600, true, 0, 10000, 500, 0},
      {"MASC 1 longer LLL field", 1, " 0FFF,0", 1, 9600, false, 1, 0, 0, 0},
      {"MASC 1 trailing text", 1, " 47E,5x", 1, 9600, false, 1, 0, 0, 0},
      {"MASC 1 no blank", 1, "47E,5", 1, 9600, false, 1, 0, 0, 0},
      {"MASC 1 no comma", 1, " 47E", 1, 9600, false, 1, 0, 0, 0},
      {"MASC 2 driver's own text", 3, " 03,338,0,32", 2, 9600, true, 2, 2000, 500, 0},
      {"MASC 2 at 19200", 3, " 03,338,0,32", 2, 19200, true, 2, 1000, 500, 0},
      {"MASC 2 with a gap and margin", 3, " 03,338,A,10", 1, 9600, true, 2, 2000, 160, 100},
      {"MASC 2 NN 00", 3, " 00", 2, 9600, true, 2, 2000, 500, 0},
      {"MASC 2 extra fields", 3, " 05,400,0,32,1,FFFF", 2, 9600, true, 2, 2000, 500, 0},
      {"MASC 2 LLL too small", 3, " 01,337", 2, 9600, false, 2, 0, 0, 0},
      {"MASC 2 MM above FF", 3, " 03,338,0,100", 2, 9600, false, 2, 0, 0, 0},
      {"MASC 2 fewer fields than NN", 3, " 03,338,0", 2, 9600, false, 2, 0, 0, 0},
      {"MASC 2 more fields than NN", 3, " 01,338,0", 2, 9600, false, 2, 0, 0, 0},
      {"MASC 2 NN one digit", 3, " 3,338", 2, 9600, false, 2, 0, 0, 0},
      {"MASC 2 on a 7-bit line refused", 3, " 03,338,0,32", 0, 9600, false, 0, 0, 0, 0},
      {"unknown version", 2, " 47E,0", 1, 9600, false, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = masc::parseInitParams(c.version, c.rest, c.lineMode, c.baud);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.lineMode, c.newMode) << c.name;
    // On a refusal the mode is expected unchanged, and the margins are not compared.
    if (c.ok) {
      EXPECT_EQ(r.ackMargin, c.ack) << c.name;
      EXPECT_EQ(r.intraMargin, c.intra) << c.name;
      EXPECT_EQ(r.gap, c.gap) << c.name;
    }
  }
  // A MASC 2 answer on a mode 0 line sets refusedOnSevenBit, while on a mode 1 line it is accepted
  // and raises the mode to 2, as the gap-and-margin case shows.
  EXPECT_TRUE(masc::parseInitParams(3, " 03,338,0,32", 0, 9600).refusedOnSevenBit);
  EXPECT_FALSE(masc::parseInitParams(3, " 03,338,0,32", 1, 9600).refusedOnSevenBit);
  EXPECT_FALSE(masc::parseInitParams(1, nullptr, 1, 9600).ok);
}

TEST(MascControlTexts, SpeedDigitsAndOrder) {
  struct Case {
    std::uint32_t baud;
    unsigned nn;
    const char* text;
  };
  // Speed digits: 1200 gives 1, 2400 gives 2, 9600 gives 4, 38400 gives 6 and 115200 gives 8. A
  // speed below 1200 still gives 1. The speed request's text carries them as two decimal digits
  // after "F X01,".
  const Case cases[] = {{1200, 1, "F X01,01"},  {2400, 2, "F X01,02"},   {9600, 4, "F X01,04"},
                        {38400, 6, "F X01,06"}, {115200, 8, "F X01,08"}, {1199, 1, "F X01,01"}};
  for (const auto& c : cases) {
    EXPECT_EQ(masc::speedDigits(c.baud), c.nn) << c.baud;
    EXPECT_EQ(masc::controlText(masc::kReqSpeed, c.baud), c.text);
  }
  EXPECT_EQ(masc::speedFromDigits(4), 9600u);
  EXPECT_EQ(masc::speedFromDigits(1), 1200u);
  // Digits with no speed, 0 and 0xFF, give 0.
  EXPECT_EQ(masc::speedFromDigits(0), 0u);
  EXPECT_EQ(masc::speedFromDigits(0xFF), 0u);

  // Pairs of request bit index and control text. Bits 8 and 11 have no text and give an empty
  // string.
  const std::vector<std::pair<unsigned, std::string>> texts = {
      {0, "F O"},   {1, "F M0"},   {2, "F M1"},  {4, "F P"},   {5, "F I"},
      {6, "F Z01"}, {7, "F Z02"},  {9, "F A02"}, {10, "F A03"}, {8, ""}, {11, ""}};
  for (const auto& [b, t] : texts) EXPECT_EQ(masc::controlText(b, 9600), t) << b;

  // Of two requested bits, the one named kReqTxOn is returned. Bits 8 (0x0100) and 11 (0x0800)
  // have no text and count as nothing, so the result is -1, the same as for no bits.
  EXPECT_EQ(masc::lowestControlBit(masc::bit(masc::kReqOwnMan) | masc::bit(masc::kReqTxOn)), masc::kReqTxOn);
  EXPECT_EQ(masc::lowestControlBit(masc::bit(masc::kReqBattery)), masc::kReqBattery);
  EXPECT_EQ(masc::lowestControlBit(0x0100 | 0x0800), -1);  // bits without a text
  EXPECT_EQ(masc::lowestControlBit(0), -1);
}

TEST(MascReports, SignalPercent) {
  // The expected percentages rise with the value, and every value from 50 up gives 100.
  const std::pair<std::uint32_t, std::int32_t> cases[] = {{0, 0},   {4, 17},   {8, 34},   {9, 35},
                                                          {30, 68}, {50, 100}, {51, 100}, {0xFF, 100}};
  for (const auto& [vv, pct] : cases) EXPECT_EQ(masc::signalPercent(vv), pct) << vv;
}

TEST(MascReports, StatusAnswers) {
  struct Case {
    const char* text;
    char letter;  // 0: ignored
    std::uint32_t a, b;
    const char* str;
  };
  // Each answer is "F ", a letter, then that letter's fields. A has two two-digit hex fields, the
  // first 01 to 03. H alone gives 10 and otherwise takes one decimal digit. P takes exactly six
  // hex digits: 0186A0 is 100000. Q's text is cut to 7 characters and Z's to 20. Any mismatch
  // gives letter 0.
  const Case cases[] = {
      {"F A01,01", 'A', 1, 1, ""},   {"F A02,32", 'A', 2, 0x32, ""}, {"F A03,FF", 'A', 3, 0xFF, ""},
      {"F A04,01", 0, 0, 0, ""},     {"F A00,01", 0, 0, 0, ""},      {"F A02,3", 0, 0, 0, ""},
      {"F A02;32", 0, 0, 0, ""},     {"F A02,32x", 0, 0, 0, ""},     {"F F", 'F', 0, 0, ""},
      {"F Fx", 0, 0, 0, ""},         {"F G", 'G', 0, 0, ""},         {"F O", 'O', 0, 0, ""},
      {"F H", 'H', 10, 0, ""},       {"F H7", 'H', 7, 0, ""},        {"F HA", 0, 0, 0, ""},
      {"F H12", 0, 0, 0, ""},        {"F K0C", 'K', 0x0C, 0, ""},    {"F K0", 0, 0, 0, ""},
      {"F Kzz", 0, 0, 0, ""},        {"F P0186A0", 'P', 100000, 0, ""}, {"F P186A0", 0, 0, 0, ""},
      {"F P0186A0F", 0, 0, 0, ""},   {"F Qabcdefghij", 'Q', 0, 0, "abcdefg"}, {"F Q", 'Q', 0, 0, ""},
      {"F S1,0", 'S', 1, 0, ""},     {"F S0,1", 'S', 0, 1, ""},      {"F S2,0", 0, 0, 0, ""},
      {"F S1,", 0, 0, 0, ""},        {"F X01,04", 'X', 4, 0, ""},    {"F X02,04", 0, 0, 0, ""},
      {"F X01,4", 0, 0, 0, ""},      {"F Z01,modem 1", 'Z', 1, 0, "modem 1"},
      {"F Z02,123456789012345678901234", 'Z', 2, 0, "12345678901234567890"},
      {"F Z01", 0, 0, 0, ""},        {"F Y", 0, 0, 0, ""},           {"F ", 0, 0, 0, ""},
      {"FA01,01", 0, 0, 0, ""},      {"", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const auto r = masc::parseStatusAnswer(c.text);
    EXPECT_EQ(r.letter, c.letter) << c.text;
    if (c.letter != 0) {
      EXPECT_EQ(r.a, c.a) << c.text;
      EXPECT_EQ(r.b, c.b) << c.text;
      EXPECT_EQ(r.text, c.str) << c.text;
    }
  }
  EXPECT_EQ(masc::parseStatusAnswer(nullptr).letter, 0);
}

TEST(MascReports, DeliveryReports) {
  struct Case {
    const char* text;
    bool ok;
    char kind;
    std::uint32_t item;
    std::int32_t code;
  };
  // "N" or "R" alone gives item 10 and code -1. Otherwise two hex code digits, a comma and one
  // item digit follow, and an empty code (",0") gives -1.
  const Case cases[] = {
      {"N", true, 'N', 10, -1},  {"R", true, 'R', 10, -1},  {"N 05,3", true, 'N', 3, 5},
      {"R FF,9", true, 'R', 9, 0xFF}, {"N ,0", true, 'N', 0, -1}, {"N 05,", false, 0, 0, 0},
      {"N 05,A", false, 0, 0, 0}, {"N 5,3", false, 0, 0, 0},  {"N 05;3", false, 0, 0, 0},
      {"N 05,34", false, 0, 0, 0}, {"Nx", false, 0, 0, 0},   {"X", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = masc::parseDeliveryReport(c.text);
    EXPECT_EQ(r.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.kind, c.kind) << c.text;
      EXPECT_EQ(r.item, c.item) << c.text;
      EXPECT_EQ(r.code, c.code) << c.text;
    }
  }
}

TEST(MascReports, ErrorCodeTable) {
  using namespace masc;
  struct Case {
    std::uint32_t code;
    std::uint32_t actions;
    std::uint32_t event;
  };
  // Some codes share a rule: 0x01 and 0x10; 0x03 and 0x12; 0x13, 0xA0 and 0xF0; 0xF9 and 0xFD,
  // with 0xFA adding kActHardware. Codes such as 0x42 and 0xFE get only kActModemError and no
  // event.
  const Case cases[] = {
      {0x01, kActDieOn | kActAging | kActModemError, 0xC0020156u},
      {0x10, kActDieOn | kActAging | kActModemError, 0xC0020156u},
      {0x02, kActDieOff | kActTrySend | kActModemError, 0x40020157u},
      {0x03, kActClose | kActDieOn | kActAging | kActModemError, 0xC0020158u},
      {0x12, kActClose | kActDieOn | kActAging | kActModemError, 0xC0020158u},
      {0x0C, kActServiceBlocked | kActNoFlow, 0},
      {0x0D, kActServiceFree | kActTrySend, 0},
      {0x13, kActMpakRefused | kActNoFlow, 0},
      {0xA0, kActMpakRefused | kActNoFlow, 0},
      {0xF0, kActMpakRefused | kActNoFlow, 0},
      {0xF8, kActTransmitterOff | kActAging, 0},
      {0xF9, kActClose | kActDieOn | kActNoFlow | kActResetItems | kActModemError, 0xC0020155u},
      {0xFA, kActHardware | kActClose | kActDieOn | kActNoFlow | kActResetItems | kActModemError, 0xC0020155u},
      {0xFD, kActClose | kActDieOn | kActNoFlow | kActResetItems | kActModemError, 0xC0020155u},
      {0x42, kActModemError, 0},
      {0xFE, kActModemError, 0},
  };
  for (const auto& c : cases) {
    const auto r = errorCodeRule(c.code);
    EXPECT_EQ(r.actions, c.actions) << std::hex << c.code;
    EXPECT_EQ(r.event, c.event) << std::hex << c.code;
  }
}

TEST(Mpak, Headers) {
  unsigned char out[12];
  // The two three-byte values go out big-endian, followed by 0x00 and the type. Protocol 147 gives
  // type 0x04 and a twelfth byte holding the protocol; protocol 0 gives type 0x02 and 11 bytes.
  ASSERT_EQ(mpak::writeHeader(0x123456, 0x0186A0, 147, out), 12u);
  const std::vector<unsigned char> hp(out, out + 12);
  EXPECT_EQ(hp, (std::vector<unsigned char>{0x12, 0x34, 0x56, 0x01, 0x86, 0xA0, 0x00, 0x04, 0, 0, 0, 147}));
  ASSERT_EQ(mpak::writeHeader(0xFFFFFF, 0xABCDEF, 0, out), 11u);
  const std::vector<unsigned char> data(out, out + 11);
  EXPECT_EQ(data, (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xAB, 0xCD, 0xEF, 0x00, 0x02, 0, 0, 0}));
}

TEST(Mpak, ReceivedTable) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    std::uint8_t protocol;
    bool valid, userData;
    int cls, type, traffic;
  };
  // Builds n bytes of 0x11 with bytes 6 and 7 set. Below 8 it builds 8 first and then cuts back,
  // so the too-short case never writes past its end.
  auto mpak = [](std::size_t n, unsigned char b6, unsigned char b7) {
    std::vector<unsigned char> v(n < 8 ? 8 : n, 0x11);
    v[6] = b6;
    v[7] = b7;
    v.resize(n);
    return v;
  };
  // From the cases: byte 7's top two bits give the class (0xC0 gives 3) and its low bits the type,
  // while byte 6's top three bits give the traffic state (0xE0 gives 7, 0x60 gives 3). User data
  // needs the type the protocol expects and at least one byte past the header.
  const Case cases[] = {
      {"DATA of 12: one byte", mpak(12, 0x00, 0x02), 0, true, true, 0, 2, 0},
      {"DATA of 11 ignored", mpak(11, 0x00, 0x02), 0, true, false, 0, 2, 0},
      {"HPDATA of 13", mpak(13, 0x00, 0x04), 147, true, true, 0, 4, 0},
      {"HPDATA of 12 ignored", mpak(12, 0x00, 0x04), 147, true, false, 0, 4, 0},
      {"DATA when HPDATA is expected", mpak(20, 0x00, 0x02), 147, true, false, 0, 2, 0},
      {"HPDATA when DATA is expected", mpak(20, 0x00, 0x04), 0, true, false, 0, 4, 0},
      {"traffic state busy", mpak(20, 0xE0, 0x02), 0, true, true, 0, 2, 7},
      {"traffic state noTransfer", mpak(20, 0x60, 0x02), 0, true, true, 0, 2, 3},
      {"FLEXLIST", mpak(8, 0x00, 0xC0 | 0x11), 0, true, false, 3, 0x11, 0},
      {"too short", mpak(7, 0x00, 0x02), 0, false, false, 0, 0, 0},
      {"too long", mpak(561, 0x00, 0x02), 0, false, false, 0, 0, 0},
      {"longest", mpak(560, 0x00, 0x02), 0, true, true, 0, 2, 0},
  };
  for (const auto& c : cases) {
    const auto r = mpak::readReceived(c.bytes.data(), c.bytes.size(), c.protocol);
    EXPECT_EQ(r.valid, c.valid) << c.name;
    EXPECT_EQ(r.userData, c.userData) << c.name;
    if (c.valid) {
      EXPECT_EQ(r.cls, c.cls) << c.name;
      EXPECT_EQ(r.type, c.type) << c.name;
      EXPECT_EQ(r.traffic, c.traffic) << c.name;
    }
  }
  EXPECT_FALSE(mpak::readReceived(nullptr, 12, 0).valid);
}

TEST(Mpak, NetworkStatusTruthTable) {
  // Every combination of the inputs against the rule written out here.
  for (int bits = 0; bits < (1 << 11); ++bits) {
    mpak::StatusInputs in;
    in.modemStatus = bits & 3;
    in.terminalManOk = (bits >> 2) & 1;
    in.awake = (bits >> 3) & 1;
    in.dieMode = (bits >> 4) & 1;
    in.coverage = (bits >> 5) & 1;
    in.flexlistOk = (bits >> 6) & 1;
    in.firstAckOk = (bits >> 7) & 1;
    in.congested = (bits >> 8) & 3;
    if (in.congested == 3 || (bits >> 10) != 0) continue;
    int expected = mpak::mtcontact;
    // Any one of the five basic conditions missing gives fade-out. Coverage also needs the
    // flexlist, the first acknowledgement and modem status 3 with no congestion; congestion 1
    // gives congested, and the rest stay in contact.
    if (!(in.modemStatus >= 2 && in.terminalManOk && in.awake && !in.dieMode && in.coverage)) {
      expected = mpak::mtfadeOut;
    } else if (in.flexlistOk && in.firstAckOk && in.modemStatus == 3 && in.congested == 0) {
      expected = mpak::mtcoverage;
    } else if (in.flexlistOk && in.firstAckOk && in.modemStatus == 3 && in.congested == 1) {
      expected = mpak::mtcongested;
    }
    EXPECT_EQ(mpak::networkStatus(in), expected) << bits;
  }
}

}  // namespace
