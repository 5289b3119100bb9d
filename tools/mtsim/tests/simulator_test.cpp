// The simulator over a real pseudo-terminal, its far end played with the
// driver's own MASC code: the init in both versions, status answers, the
// FLEXLIST, delivery reports and echoes, and each fault knob.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mtsim/simulator.h"
#include "mtsim/wire.h"
#include "zantest/masc_side.h"

namespace {

using Event = zantest::MascEvent;
using zantest::MascSide;

class MtsimTest : public ::testing::Test {
 protected:
  void start(const mtsim::Options& o = {}) {
    std::string error;
    sim = mtsim::Simulator::open(o, &error);
    ASSERT_TRUE(sim) << error;
  }
  // The driver's side after the MASC 2 start: line mode 2, link up.
  void masc2Up() {
    side = std::make_unique<MascSide>(sim->slavePath(), 2);
    ASSERT_TRUE(side->ok());
    ASSERT_TRUE(side->writeLong(1, "2 03,338,0,32"));
    Event e;
    ASSERT_TRUE(side->next(e));
    EXPECT_EQ(e.kind, 'L');
    EXPECT_EQ(e.type, '%');
    EXPECT_EQ(e.text, "2 03,338,0,32");
    EXPECT_TRUE(sim->masc2Active());
    EXPECT_TRUE(sim->eightBit());
  }
  void expectAck(char c) {
    Event e;
    ASSERT_TRUE(side->next(e));
    EXPECT_EQ(e.kind, 'A');
    EXPECT_EQ(e.type, c);
  }
  std::string dump() const {
    std::string s;
    for (const auto& l : sim->log()) s += l + "\n";
    return s;
  }
  static std::vector<unsigned char> dataMpak(std::size_t payload) {
    std::vector<unsigned char> m = {0x12, 0xD6, 0x87, 0x01, 0x86, 0xA0, 0x00, 0x02, 0, 0, 0};
    for (std::size_t i = 0; i < payload; ++i) m.push_back(static_cast<unsigned char>(i));
    return m;
  }

  std::unique_ptr<mtsim::Simulator> sim;
  std::unique_ptr<MascSide> side;
};

TEST_F(MtsimTest, Masc1StartAndTheMan) {
  start();
  side = std::make_unique<MascSide>(sim->slavePath(), 1);
  ASSERT_TRUE(side->writeLong(1, "B 47E,0"));
  expectAck('0');
  Event e;
  ASSERT_TRUE(side->next(e));
  EXPECT_EQ(e.kind, 'L');
  EXPECT_EQ(e.type, '0');
  EXPECT_EQ(e.text, "B 47E,0");
  EXPECT_FALSE(sim->masc2Active());
  EXPECT_TRUE(sim->eightBit());
  ASSERT_TRUE(side->ackNext());
  ASSERT_TRUE(side->writeLong(1, "F P"));
  expectAck('1');
  ASSERT_TRUE(side->untilText("F P12D687")) << dump();
  ASSERT_TRUE(side->ackNext());
  ASSERT_TRUE(side->untilText("F F")) << dump();
  ASSERT_TRUE(side->ackNext());
  ASSERT_TRUE(side->until([](const Event& x) { return x.kind == 'L' && x.text == "M" && x.data.size() == 10; }, &e));
  EXPECT_EQ(e.data[7], 0xC0 | 0x11);  // FLEXLIST
  EXPECT_EQ(e.data[3], 0x12);         // to the terminal's MAN
}

TEST_F(MtsimTest, SevenBitLineGetsNoParity) {
  start();
  side = std::make_unique<MascSide>(sim->slavePath(), 0);
  ASSERT_TRUE(side->writeLong(1, "B 47E,0"));
  expectAck('0');
  ASSERT_TRUE(side->untilText("B 47E,0"));
  EXPECT_FALSE(sim->eightBit());
}

TEST_F(MtsimTest, Masc2AnswersOneAtATimeAndEchoesWithMansSwapped) {
  start();
  masc2Up();
  ASSERT_TRUE(side->writeLong(2, "F Z01"));
  expectAck('0');
  Event e;
  ASSERT_TRUE(side->next(e));
  EXPECT_EQ(e.type, 'o');  // binary once in MASC 2
  EXPECT_EQ(e.text, "F Z01,MTSIM RADIO");
  ASSERT_TRUE(side->writeLong(2, "M 3", dataMpak(512)));
  expectAck('1');
  // Nothing more comes until our acknowledgement of the Z answer.
  ASSERT_TRUE(side->ackNext());
  ASSERT_TRUE(side->untilText("F H3")) << dump();
  ASSERT_TRUE(side->ackNext());
  ASSERT_TRUE(side->until([](const Event& x) { return x.kind == 'L' && x.text == "M"; }, &e)) << dump();
  ASSERT_EQ(e.data.size(), 523u);
  EXPECT_EQ((std::vector<unsigned char>(e.data.begin(), e.data.begin() + 8)),
            (std::vector<unsigned char>{0x01, 0x86, 0xA0, 0x12, 0xD6, 0x87, 0x00, 0x02}));
  EXPECT_EQ(e.data[11 + 511], static_cast<unsigned char>(511));
}

TEST_F(MtsimTest, StatusRequestsTable) {
  start();
  masc2Up();
  const std::pair<const char*, const char*> cases[] = {
      {"F Z02", "F Z02,1.0"}, {"F A02", "F A02,20"}, {"F A03", "F A03,40"}, {"F X01,04", "F X01,04"}, {"F O", "F O"}};
  for (const auto& [request, answer] : cases) {
    ASSERT_TRUE(side->writeLong(2, request));
    ASSERT_TRUE(side->untilText(answer)) << request << "\n" << dump();
    ASSERT_TRUE(side->ackNext());
  }
}

TEST_F(MtsimTest, Masc2InitAnsweredAsMasc1OrWithProtocol) {
  start();
  sim->answerMasc2(mtsim::Masc2Answer::Protocol, 1);
  side = std::make_unique<MascSide>(sim->slavePath(), 2);
  ASSERT_TRUE(side->writeLong(1, "2 03,338,0,32"));
  Event e;
  ASSERT_TRUE(side->next(e));
  EXPECT_EQ(e.kind, 'P');
  EXPECT_EQ(e.text, "2 ");
  sim->answerMasc2(mtsim::Masc2Answer::PlainAck, 1);
  ASSERT_TRUE(side->writeLong(1, "2 03,338,0,32"));
  expectAck('0');
  EXPECT_FALSE(sim->masc2Active());
  // The third time it is answered as configured.
  ASSERT_TRUE(side->writeLong(1, "2 03,338,0,32"));
  ASSERT_TRUE(side->next(e));
  EXPECT_EQ(e.type, '%');
}

TEST_F(MtsimTest, AcknowledgementFaults) {
  start();
  masc2Up();
  sim->repeatAckNext(1);
  ASSERT_TRUE(side->writeLong(2, "F I"));
  expectAck('1');  // the same character as the (unsent) last: not taken
  ASSERT_TRUE(side->writeLong(2, "F I"));
  expectAck('0');
  sim->dashAckNext(1);
  ASSERT_TRUE(side->writeLong(2, "F I"));
  expectAck('-');
  sim->setWithholdAcks(true);
  ASSERT_TRUE(side->writeLong(2, "F I"));
  ASSERT_TRUE(sim->waitForLine("ack withheld", 5000));
  sim->setWithholdAcks(false);
  ASSERT_TRUE(side->writeShort("^!\r"));  // asked, it gives its current character
  expectAck('0');
}

// A held frame stalls the line: what follows waits behind it, and all of
// it goes out in order when let go.
TEST_F(MtsimTest, DelayedFramesKeepTheirOrder) {
  start();
  masc2Up();
  sim->delayNext(1);
  ASSERT_TRUE(side->writeLong(2, "F I"));
  ASSERT_TRUE(sim->waitForLine("-- frame held", 5000));
  ASSERT_TRUE(side->writeShort("^#\r"));
  ASSERT_TRUE(sim->waitForLine("-- frame held", 5000, 2)) << dump();
  EXPECT_EQ(sim->delayedCount(), 2u);
  sim->releaseDelayed();
  expectAck('0');
  Event e;
  ASSERT_TRUE(side->next(e));
  EXPECT_EQ(e.kind, 'S');
  EXPECT_EQ(e.type, '&');
  EXPECT_EQ(sim->delayedCount(), 0u);
}

TEST_F(MtsimTest, PollsAnsweredUnlessIgnored) {
  start();
  masc2Up();
  sim->setIgnorePolls(true);
  ASSERT_TRUE(side->writeShort("^#\r"));
  ASSERT_TRUE(sim->waitForLine("<- short '#'", 5000));
  sim->setIgnorePolls(false);
  ASSERT_TRUE(side->writeShort("^#\r"));
  Event e;
  ASSERT_TRUE(side->next(e));
  EXPECT_EQ(e.kind, 'S');
  EXPECT_EQ(e.type, '&');
  // Logged once written: the line may come a moment after the bytes.
  ASSERT_TRUE(sim->waitForLine("-> short '&'", 5000));
  EXPECT_EQ(sim->countLines("-> short '&'"), 1u);
}

// A test moves its clock only once the simulator is idle: idle must mean
// that what the driver wrote has been heard and answered.
TEST_F(MtsimTest, IdleOnlyOnceWhatTheDriverWroteIsHeard) {
  start();
  masc2Up();
  for (std::size_t round = 1; round <= 100; ++round) {
    ASSERT_TRUE(side->writeShort("^#\r"));
    if (sim->idle()) {
      ASSERT_EQ(sim->countLines("<- short '#'"), round) << dump();
    }
    ASSERT_TRUE(sim->waitForLine("-> short '&'", 5000, round)) << dump();
    Event e;
    ASSERT_TRUE(side->next(e));
    EXPECT_EQ(e.type, '&');
  }
}

TEST_F(MtsimTest, InitIgnoredWhenTold) {
  start();
  sim->setIgnoreInit(true);
  side = std::make_unique<MascSide>(sim->slavePath(), 1);
  ASSERT_TRUE(side->writeLong(1, "B 47E,0"));
  ASSERT_TRUE(sim->waitForLine("init ignored", 5000));
  sim->setIgnoreInit(false);
  ASSERT_TRUE(side->writeLong(1, "B 47E,0"));
  expectAck('0');
}

TEST_F(MtsimTest, OwnFramesAskedForAndDroppedWithoutAcknowledgement) {
  mtsim::Options o;
  o.ackTimeoutMs = 50;
  o.maxSends = 3;
  start(o);
  masc2Up();
  ASSERT_TRUE(side->writeLong(2, "F Z02"));
  expectAck('0');
  Event e;
  ASSERT_TRUE(side->untilText("F Z02,1.0"));
  // Unacknowledged: asked twice with '!', then dropped.
  ASSERT_TRUE(side->until([](const Event& x) { return x.kind == 'S' && x.type == '!'; }));
  ASSERT_TRUE(side->until([](const Event& x) { return x.kind == 'S' && x.type == '!'; }));
  ASSERT_TRUE(sim->waitForLine("-- dropped", 5000)) << dump();
  // Our repeat request brings the last frame again.
  ASSERT_TRUE(side->writeShort("^?\r"));
  ASSERT_TRUE(side->untilText("F Z02,1.0"));
}

TEST_F(MtsimTest, ReportsTrafficStatesAndEmptyMpak) {
  start();
  masc2Up();
  sim->reportNext('N', 5);
  ASSERT_TRUE(side->writeLong(2, "M 2", dataMpak(4)));
  expectAck('0');
  ASSERT_TRUE(side->untilText("N 05,2")) << dump();
  ASSERT_TRUE(side->ackNext());
  sim->reportNext('R', -1);
  ASSERT_TRUE(side->writeLong(2, "M 2", dataMpak(4)));
  ASSERT_TRUE(side->untilText("R ,2")) << dump();
  ASSERT_TRUE(side->ackNext());
  sim->setEchoTraffic(5);  // congest: the network returns it, no delivery report
  ASSERT_TRUE(side->writeLong(2, "M 2", dataMpak(4)));
  Event e;
  ASSERT_TRUE(side->until([](const Event& x) { return x.kind == 'L' && (x.text == "M" || x.text == "F H2"); }, &e));
  EXPECT_EQ(e.text, "M");
  EXPECT_EQ(e.data[6] >> 5, 5);
  // The simulator logs the return once the frame is on its way.
  EXPECT_TRUE(sim->waitForLine("returned", 5000)) << dump();
  EXPECT_EQ(sim->countLines("returned"), 1u) << dump();
  ASSERT_TRUE(side->ackNext());
  sim->sendEmptyM();
  ASSERT_TRUE(side->until([](const Event& x) { return x.kind == 'L' && x.text == "M" && x.data.empty(); }));
}

// A lost acknowledgement: the frame is taken and reported on, and asked
// for, the acknowledgement comes. A system MPAK of the refused kind is
// refused as often as told, others are delivered.
TEST_F(MtsimTest, LostAcknowledgementsAndRefusedSystemMpaks) {
  start();
  masc2Up();
  sim->setEcho(false);
  sim->loseAckNext(1);
  ASSERT_TRUE(side->writeLong(2, "M 2", dataMpak(4)));
  Event e;
  ASSERT_TRUE(side->next(e)) << dump();
  EXPECT_EQ(e.kind, 'L');
  EXPECT_EQ(e.text, "F H2");
  ASSERT_TRUE(side->writeShort("^!\r"));
  expectAck('0');
  ASSERT_TRUE(side->ackNext());

  const std::vector<unsigned char> list = {0x12, 0xD6, 0x87, 0x00, 0x00, 0x01, 0x00, 0xC7, 0, 0, 0, 0};
  const std::vector<unsigned char> power = {0x12, 0xD6, 0x87, 0x00, 0x00, 0x01, 0x00, 0xD8, 0};
  sim->refuseSystemMpak(0xC7, 'R', 2);
  const char* expected[] = {"R", "F H", "R", "F H"};
  const std::vector<unsigned char>* sent[] = {&list, &power, &list, &list};
  char ack = '0';
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(side->writeLong(2, "M", *sent[i]));
    ack = ack == '0' ? '1' : '0';
    expectAck(ack);
    ASSERT_TRUE(side->next(e)) << dump();
    EXPECT_EQ(e.text, expected[i]);
    ASSERT_TRUE(side->ackNext());
  }
}

TEST_F(MtsimTest, BrokenFramesNeverArriveGood) {
  const mtsim::Broken kinds[] = {mtsim::Broken::BadCheck, mtsim::Broken::BadLength, mtsim::Broken::OddHex,
                                 mtsim::Broken::Parity, mtsim::Broken::CaretMidFrame};
  for (auto k : kinds) {
    start();
    masc2Up();
    sim->sendBroken(k);
    ASSERT_TRUE(sim->waitForLine("-> broken frame", 5000));
    sim->sendStatus("F G");  // a good frame behind it
    Event e;
    ASSERT_TRUE(side->until([](const Event& x) { return x.kind == 'L' && x.text == "F G"; }, &e)) << dump();
    ASSERT_TRUE(sim->waitForLine("-> \"F G\"", 5000));
    EXPECT_EQ(sim->countLines("-> \"F G\""), 1u);
    sim.reset();
    side.reset();
  }
}

TEST_F(MtsimTest, LineEventsAndGarbageAreLogged) {
  start();
  masc2Up();
  sim->sendGarbage();
  sim->setDsr(false);
  sim->sendBreak();
  ASSERT_TRUE(sim->waitForLine("-> raw", 5000));
  EXPECT_EQ(sim->countLines("DSR off"), 1u);
  EXPECT_EQ(sim->countLines("-- break"), 1u);
  // Garbage does not confuse what follows.
  sim->sendStatus("F F");
  ASSERT_TRUE(side->untilText("F F"));
}

TEST(MtsimWire, FramesFromTheWireFormat) {
  // Built by the simulator, read by the driver's receiver elsewhere; here
  // the bytes themselves.
  const mtsim::Bytes t = mtsim::hexFrame('0', "T", {});
  EXPECT_EQ(std::string(t.begin(), t.end() - 3), "^000AT:");
  const mtsim::Bytes b = mtsim::binaryFrame("AB", {1, 2, 3, 4});
  EXPECT_EQ(b.size(), 14u);
  EXPECT_EQ(b[3], 15);
  for (int i = 0; i < 256; ++i) {
    const auto p = mtsim::evenParity(static_cast<std::uint8_t>(i));
    EXPECT_TRUE(mtsim::isEven(p));
    EXPECT_EQ(p & 0x7F, i & 0x7F);
  }
  mtsim::Assembler a;
  mtsim::Bytes f = mtsim::hexFrame('0', "F P", {0xAB});
  std::optional<mtsim::Frame> got;
  for (auto c : f) {
    if (auto r = a.push(c, false)) got = r;
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, mtsim::Frame::Kind::Long);
  EXPECT_EQ(got->text, "F P");
  EXPECT_EQ(got->data, (mtsim::Bytes{0xAB}));
}

}  // namespace

namespace {

// The MASC 1 init answered in each order the simulator can play.
TEST_F(MtsimTest, Masc1InitAnswerOrders) {
  struct Case {
    mtsim::Masc1Answer answer;
    std::vector<char> kinds;  // what arrives: 'A' acknowledgement, 'L' the 'B' answer
  };
  const Case cases[] = {{mtsim::Masc1Answer::AckThenAnswer, {'A', 'L'}},
                        {mtsim::Masc1Answer::AckOnly, {'A'}},
                        {mtsim::Masc1Answer::AnswerWithoutAck, {'L'}}};
  for (const auto& c : cases) {
    start();
    sim->answerMasc1(c.answer);
    side = std::make_unique<MascSide>(sim->slavePath(), 1);
    ASSERT_TRUE(side->writeLong(1, "B 47E,0"));
    std::vector<char> kinds;
    Event e;
    while (side->next(e, 300)) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.kinds) << dump();
    // Polls are answered unless the modem went silent.
    ASSERT_TRUE(side->writeShort("^#\r"));
    const bool answered = side->until([](const Event& x) { return x.kind == 'S' && x.type == '&'; }, nullptr, 300);
    EXPECT_EQ(answered, c.answer != mtsim::Masc1Answer::AnswerWithoutAck) << dump();
    side.reset();
    sim.reset();
  }
}

// A hung modem: from the frame named on, nothing is answered, not even a
// poll or an acknowledgement request; what arrives is still logged.
TEST_F(MtsimTest, SilenceFromAFrameOn) {
  start();
  masc2Up();
  sim->silentFrom("\"F Z01\"");
  ASSERT_TRUE(side->writeLong(2, "F A02"));
  expectAck('0');
  ASSERT_TRUE(side->untilText("F A02,20")) << dump();
  ASSERT_TRUE(side->ackNext());
  ASSERT_TRUE(side->writeLong(2, "F Z01"));
  ASSERT_TRUE(side->writeShort("^#\r"));
  ASSERT_TRUE(side->writeShort("^!\r"));
  Event e;
  EXPECT_FALSE(side->next(e, 300)) << dump();
  EXPECT_TRUE(sim->silent());
  EXPECT_TRUE(sim->waitForLine("<- short '!'", 5000)) << dump();
  sim->setSilent(false);
  ASSERT_TRUE(side->writeShort("^#\r"));
  EXPECT_TRUE(side->until([](const Event& x) { return x.kind == 'S' && x.type == '&'; })) << dump();
}

}  // namespace
