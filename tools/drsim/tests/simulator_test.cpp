// The simulator over a real pseudo-terminal, with the test playing the
// driver: hand-written frames in, hand-written answers expected out.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "bytes.h"
#include "driver_side.h"
#include "drsim/simulator.h"
#include "plat/serial.h"
#include "plat/simline.h"
#include "simroad/pty.h"
#include "zantest/eventually.h"
#include "zantest/pty_pair.h"

using zantest::eventually;

namespace drsim {
namespace {

using drsim_test::DriverSide;
using Kind = LogEntry::Kind;

using drsim_test::B;

// Frames as a driver writes them.
const Bytes kDataFrame = B({0x01, 0x41, 0x42, 0x71, 0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x04, 0x66});
const Bytes kGoQuery = B({0x01, 0x47, 0x4F, 0x6C, 0x04, 0x61});
const Bytes kNetstat =
    B({0x01, 0x50, 0x2E, 0x30, 0x73, 0x10, 0x02, 0x4E, 0x45, 0x54, 0x53, 0x54, 0x41, 0x54, 0x10, 0x04, 0x77});
// And what the modem writes.
const Bytes kRestart = B({0x01, 0x50, 0x2E, 0x30, 0x72, 0x04, 0x39});
const Bytes kNetworkAck = B({0x01, 0x41, 0x41, 0x61, 0x04, 0x64});  // 'a' from "AA"
// The data frame's payload is sent back as 's' from "AA". Only 42→41 (xor 03) and 71→73 (xor 02)
// differ from kDataFrame, so the check moves from 0x66 to 0x66^03^02 = 0x67.
const Bytes kEcho = B({0x01, 0x41, 0x41, 0x73, 0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x04, 0x67});
const Bytes kGoAck = B({0x01, 0x47, 0x4F, 0x61, 0x04, 0x6C});
// The GO answer with the letter 'n' in place of 'a'.
const Bytes kGoRepeat = B({0x01, 0x47, 0x4F, 0x6E, 0x04, 0x63});
const Bytes ACK = B({0x06}), NAK = B({0x15}), WAK = B({0x13}), ENQ = B({0x05});

// a followed by b, for answers read as one run of bytes.
Bytes cat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

class SimulatorTest : public ::testing::Test {
 protected:
  // Opens a simulator with o and connects the driver end to its slave device.
  void start(Options o = {}) {
    std::string err;
    sim = Simulator::open(o, &err);
    ASSERT_TRUE(sim) << err;
    drv = std::make_unique<DriverSide>(sim->slavePath());
    ASSERT_TRUE(drv->ok());
  }
  // Waits until the simulator has taken n frames from the driver: its
  // answers are then written, since it logs only after writing.
  void waitFramesIn(std::size_t n) { ASSERT_TRUE(sim->waitForCount(Kind::FrameIn, n, 10000)); }
  // Nothing more arrives. The pseudo-terminal hands bytes over a moment
  // after they were written, hence the short look.
  void expectQuiet() { EXPECT_EQ(hex(drv->read(SIZE_MAX, 50)), ""); }

  std::unique_ptr<Simulator> sim;
  std::unique_ptr<DriverSide> drv;
};

TEST_F(SimulatorTest, AnswersTheStartUpNakWithARestartFrameOnce) {
  start();
  ASSERT_TRUE(drv->write(NAK));
  EXPECT_EQ(hex(drv->read(kRestart.size())), hex(kRestart));
  // The driver acknowledges every EOT it sees while starting up.
  ASSERT_TRUE(drv->write(ACK));
  // Two control bytes have come in: the NAK and the ACK.
  ASSERT_TRUE(sim->waitForCount(Kind::ControlIn, 2, 10000));
  // A later NAK with nothing of ours waiting is no start-up.
  ASSERT_TRUE(drv->write(NAK));
  ASSERT_TRUE(sim->waitForCount(Kind::ControlIn, 3, 10000));
  // Still one frame out, so the second NAK brought no second restart frame.
  EXPECT_EQ(sim->count(Kind::FrameOut), 1u);
  // The restart frame was taken: our next frame goes out at once.
  ASSERT_TRUE(sim->sendData(B({0x41, 0x10, 0x42})));
  EXPECT_EQ(hex(drv->read(kEcho.size())), hex(kEcho));
}

TEST_F(SimulatorTest, WithoutGreetingTheStartUpNakIsOnlyLogged) {
  Options o;
  o.greeting = false;
  start(o);
  ASSERT_TRUE(drv->write(NAK));
  ASSERT_TRUE(sim->waitForCount(Kind::ControlIn, 1, 10000));
  expectQuiet();
}

TEST_F(SimulatorTest, AGreetingOfOurOwnWithTwoEotBytes) {
  Options o;
  o.greetingFrame = Frame{"P.0", 's', B({0x04})};
  start(o);
  ASSERT_TRUE(drv->write(NAK));
  // The 11 bytes are SOH, "P.0", 's', DLE STX, the data byte 04, DLE EOT and the check. A data EOT
  // is not doubled; only DLE is, so the 04 after STX stays data.
  EXPECT_EQ(hex(drv->read(11)), "01 50 2E 30 73 10 02 04 10 04 3E");
}

TEST_F(SimulatorTest, DataFrameIsAcknowledgedForTheNetworkAndEchoed) {
  start();
  ASSERT_TRUE(drv->write(kDataFrame));
  // ACK and the network acknowledgement come back to back, so both are read as one run.
  EXPECT_EQ(hex(drv->read(1 + kNetworkAck.size())), hex(cat(ACK, kNetworkAck)));
  // The echo waits for our ACK of the network acknowledgement.
  expectQuiet();
  ASSERT_TRUE(drv->write(ACK));
  EXPECT_EQ(hex(drv->read(kEcho.size())), hex(kEcho));
  ASSERT_TRUE(drv->write(ACK));
  // Both ACKs are logged before the list of frames is read.
  ASSERT_TRUE(sim->waitForCount(Kind::ControlIn, 2, 10000));
  auto in = sim->framesIn();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0], (Frame{"AB", 'q', B({0x41, 0x10, 0x42})}));
  // There is no FrameDropped entry, since the echo ended with an ACK.
  EXPECT_EQ(sim->count(Kind::FrameDropped), 0u);
}

TEST_F(SimulatorTest, EchoAndNetworkAckCanBeTurnedOff) {
  start();
  // With echo off the network acknowledgement still comes; after its ACK nothing more follows.
  sim->setEcho(false);
  ASSERT_TRUE(drv->write(kDataFrame));
  EXPECT_EQ(hex(drv->read(1 + kNetworkAck.size())), hex(cat(ACK, kNetworkAck)));
  ASSERT_TRUE(drv->write(ACK));
  ASSERT_TRUE(sim->waitForCount(Kind::ControlIn, 1, 10000));
  expectQuiet();
  // With the network acknowledgement also off, a data frame gets only its ACK.
  sim->setNetworkAck(false);
  ASSERT_TRUE(drv->write(kDataFrame));
  waitFramesIn(2);
  EXPECT_EQ(hex(drv->read(ACK.size())), hex(ACK));
  expectQuiet();
}

TEST_F(SimulatorTest, NakModeAndNakNext) {
  start();
  // In Nak mode each data frame gets a NAK and no network acknowledgement.
  sim->setAnswer(Answer::Nak);
  ASSERT_TRUE(drv->write(kDataFrame));
  waitFramesIn(1);
  EXPECT_EQ(hex(drv->read(NAK.size())), hex(NAK));  // and no network ack
  expectQuiet();
  sim->setAnswer(Answer::Ack);
  // nakNext(2) overrides Ack mode for the next two frames only; the third gets ACK and the network
  // acknowledgement.
  sim->nakNext(2);
  for (std::size_t i = 2; i <= 3; ++i) {
    ASSERT_TRUE(drv->write(kDataFrame));
    waitFramesIn(i);
    EXPECT_EQ(hex(drv->read(NAK.size())), hex(NAK));
    expectQuiet();
  }
  ASSERT_TRUE(drv->write(kDataFrame));
  EXPECT_EQ(hex(drv->read(1 + kNetworkAck.size())), hex(cat(ACK, kNetworkAck)));
  // ENQ asks for our last acknowledgement again.
  ASSERT_TRUE(drv->write(ENQ));
  EXPECT_EQ(hex(drv->read(1)), hex(ACK));
}

TEST_F(SimulatorTest, SilentModeAnswersNothingUntilLifted) {
  start();
  sim->setAnswer(Answer::Silent);
  ASSERT_TRUE(sim->sendData(B({0x41})));  // held while silent
  ASSERT_TRUE(drv->write(kDataFrame));
  waitFramesIn(1);
  ASSERT_TRUE(drv->write(ENQ));
  ASSERT_TRUE(drv->write(NAK));
  // The ENQ and NAK are logged as received, but nothing is sent, not even the held frame.
  ASSERT_TRUE(sim->waitForCount(Kind::ControlIn, 2, 10000));
  expectQuiet();
  EXPECT_EQ(sim->count(Kind::FrameOut), 0u);
  // Lifted: the held frame goes out, and an ENQ gets the last answer, a
  // NAK since the frame heard in silence was never acknowledged.
  sim->setAnswer(Answer::Ack);
  auto held = drv->next();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->frame, (Frame{"AA", 's', B({0x41})}));
  ASSERT_TRUE(drv->write(ACK));
  ASSERT_TRUE(drv->write(ENQ));
  auto answer = drv->next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, Decoded::Kind::Control);
  EXPECT_EQ(answer->byte, 0x15);
}

TEST_F(SimulatorTest, OurFrameIsSentAgainOnNakAndDroppedAfterMaxSends) {
  Options o;
  o.maxSends = 3;
  start(o);
  // Each NAK brings the same frame again. The third NAK uses up maxSends, so the frame is dropped
  // and FrameOut counts three sends.
  ASSERT_TRUE(sim->sendData(B({0x41, 0x10, 0x42})));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hex(drv->read(kEcho.size())), hex(kEcho)) << i;
    ASSERT_TRUE(drv->write(NAK));
  }
  ASSERT_TRUE(sim->waitForCount(Kind::FrameDropped, 1, 10000));
  expectQuiet();
  EXPECT_EQ(sim->count(Kind::FrameOut), 3u);
}

TEST_F(SimulatorTest, NoAnswerToOurFrameBringsEnq) {
  Options o;
  // A 30 ms acknowledgement time-out makes the ENQ follow soon after the unanswered frame.
  o.ackTimeoutMs = 30;
  o.maxSends = 2;
  start(o);
  ASSERT_TRUE(sim->sendData(B({0x41, 0x10, 0x42})));
  EXPECT_EQ(hex(drv->read(kEcho.size())), hex(kEcho));
  EXPECT_EQ(hex(drv->read(1)), hex(ENQ));
  // No answer to the ENQ either: the frame is given up.
  ASSERT_TRUE(sim->waitForCount(Kind::FrameDropped, 1, 10000));
  // The drop is the last log entry, and its note gives the reason.
  EXPECT_EQ(sim->log().back().note, "no ACK");
}

TEST_F(SimulatorTest, ACorruptedSendIsFollowedByAGoodOneAfterNak) {
  start();
  // corruptNext(1) spoils one send by flipping only the check byte: 0x67 ^ 0xFF = 0x98. The resend
  // after the NAK is intact.
  sim->corruptNext(1);
  ASSERT_TRUE(sim->sendData(B({0x41, 0x10, 0x42})));
  Bytes bad = kEcho;
  bad.back() ^= 0xFF;
  EXPECT_EQ(hex(drv->read(bad.size())), hex(bad));
  ASSERT_TRUE(drv->write(NAK));
  EXPECT_EQ(hex(drv->read(kEcho.size())), hex(kEcho));
}

TEST_F(SimulatorTest, GoQueryAnswers) {
  start();
  ASSERT_TRUE(drv->write(kGoQuery));
  EXPECT_EQ(hex(drv->read(1 + kGoAck.size())), hex(cat(ACK, kGoAck)));
  ASSERT_TRUE(drv->write(ACK));

  // Repeat answers the query with 'n' instead of 'a'.
  sim->setGoAnswer(GoAnswer::Repeat);
  ASSERT_TRUE(drv->write(kGoQuery));
  EXPECT_EQ(hex(drv->read(1 + kGoRepeat.size())), hex(cat(ACK, kGoRepeat)));
  ASSERT_TRUE(drv->write(ACK));

  // Hold ACKs the query but keeps its answer until sendGo writes the 'a' frame.
  sim->setGoAnswer(GoAnswer::Hold);
  ASSERT_TRUE(drv->write(kGoQuery));
  waitFramesIn(3);
  EXPECT_EQ(hex(drv->read(ACK.size())), hex(ACK));
  expectQuiet();
  sim->sendGo();
  EXPECT_EQ(hex(drv->read(kGoAck.size())), hex(kGoAck));
}

TEST_F(SimulatorTest, AnswersComeAfterTheSetDelay) {
  constexpr int kDelayMs = 150;
  Options o;
  o.answerDelayMs = kDelayMs;
  start(o);
  struct Case {
    std::function<void()> set;
    Bytes answer;
  };
  // The answer delay applies both to an ACK with its network acknowledgement and to a NAK.
  const Case cases[] = {
      {[] {}, cat(ACK, kNetworkAck)},
      {[this] { sim->nakNext(1); }, NAK},
  };
  for (const auto& c : cases) {
    // c.set() runs just before the write, so nakNext(1) affects only the second data frame.
    c.set();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(drv->write(kDataFrame));
    EXPECT_EQ(hex(drv->read(c.answer.size())), hex(c.answer));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(kDelayMs));
    // The ACK case's echo is read and acknowledged here, so the NAK case's read sees only the NAK.
    if (c.answer != NAK) {
      ASSERT_TRUE(drv->write(ACK));
      EXPECT_EQ(hex(drv->read(kEcho.size())), hex(kEcho));
      ASSERT_TRUE(drv->write(ACK));
    }
  }
}

TEST_F(SimulatorTest, LostNetworkAcknowledgementsAndGoAnswers) {
  start();
  sim->setEcho(false);
  // Each call loses one answer: the first data frame and the first GO query each get only their
  // ACK.
  sim->loseNetworkAcks(1);
  sim->loseGoAnswers(1);
  ASSERT_TRUE(drv->write(kDataFrame));
  waitFramesIn(1);
  EXPECT_EQ(hex(drv->read(ACK.size())), hex(ACK));
  ASSERT_TRUE(drv->write(kGoQuery));
  waitFramesIn(2);
  EXPECT_EQ(hex(drv->read(ACK.size())), hex(ACK));
  expectQuiet();
  // Only the next ones are answered.
  ASSERT_TRUE(drv->write(kDataFrame));
  EXPECT_EQ(hex(drv->read(1 + kNetworkAck.size())), hex(cat(ACK, kNetworkAck)));
  ASSERT_TRUE(drv->write(ACK));
  ASSERT_TRUE(drv->write(kGoQuery));
  EXPECT_EQ(hex(drv->read(1 + kGoAck.size())), hex(cat(ACK, kGoAck)));
}

TEST_F(SimulatorTest, AModemThatVanishesClosesItsSide) {
  start();
  ASSERT_TRUE(drv->write(kGoQuery));
  EXPECT_EQ(hex(drv->read(1 + kGoAck.size())), hex(cat(ACK, kGoAck)));
  ASSERT_TRUE(sim->vanish());
  EXPECT_FALSE(drv->write(kGoQuery)) << "the device is gone";
  sim->sendGo();  // nothing to serve any more, and no harm
  sim->stop();
  drv.reset();
  // Checked on the slave path after stop and the driver's close; an empty string means no problem
  // was found.
  EXPECT_EQ(zantest::vanishedTerminalProblem(sim->slavePath()), "");
}

TEST_F(SimulatorTest, WakAtOnceAndInsteadOfAnAck) {
  start();
  // sendWak writes a lone WAK at once, with no frame from the driver before it.
  sim->sendWak();
  EXPECT_EQ(hex(drv->read(1)), hex(WAK));
  // wakNext(1) puts a WAK in place of the ACK for the next frame only; the frame after that gets
  // ACK again.
  sim->wakNext(1);
  ASSERT_TRUE(drv->write(kDataFrame));
  waitFramesIn(1);
  // Taken, with a wait: the network acknowledges it and the gateway echoes
  // it as for an ACK, once.
  EXPECT_EQ(hex(drv->read(1 + kNetworkAck.size())), hex(cat(WAK, kNetworkAck)));
  ASSERT_TRUE(drv->write(ACK));
  EXPECT_EQ(hex(drv->read(kEcho.size())), hex(kEcho));
  ASSERT_TRUE(drv->write(ACK));
  expectQuiet();
  ASSERT_TRUE(drv->write(kDataFrame));
  EXPECT_EQ(hex(drv->read(1 + kNetworkAck.size())), hex(cat(ACK, kNetworkAck)));
}

TEST_F(SimulatorTest, CommandsCanGoUnacknowledgedAndAreStillAnswered) {
  Options o;
  o.commandAck = false;
  // With echo off, the only frame that follows NETSTAT is its answer.
  o.echo = false;
  start(o);
  ASSERT_TRUE(drv->write(kNetstat));
  auto answer = drv->next();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind, Decoded::Kind::Frame) << "the answer, with no ACK before it";
  EXPECT_EQ(answer->frame.address, "P.0");
  // rfind with position 0 works as a prefix test.
  EXPECT_EQ(answer->frame.text().rfind("MRM:Network Status:", 0), 0u) << answer->frame.text();
  ASSERT_TRUE(drv->write(ACK));
  // Data frames are acknowledged as ever.
  ASSERT_TRUE(drv->write(kDataFrame));
  EXPECT_EQ(hex(drv->read(1 + kNetworkAck.size())), hex(cat(ACK, kNetworkAck)));
  ASSERT_TRUE(drv->write(ACK));
  // An ENQ repeats the last acknowledgement given, the data frame's.
  ASSERT_TRUE(drv->write(ENQ));
  EXPECT_EQ(hex(drv->read(1)), hex(ACK));
  sim->setCommandAck(true);
  ASSERT_TRUE(drv->write(kNetstat));
  // With command ACKs back on, NETSTAT gets its ACK first.
  EXPECT_EQ(hex(drv->read(1)), hex(ACK));
}

TEST_F(SimulatorTest, NetstatIsAnsweredWithTheStatusSet) {
  start();
  // Fields as the answer shows them: quality 0x80, RSSI 0xFF, transmitter on, not congested. Both
  // numbers are printed as two hex digits.
  sim->setNetStatus(NetStatus{0x80, 0xFF, true, false});
  ASSERT_TRUE(drv->write(kNetstat));
  EXPECT_EQ(hex(drv->read(1)), hex(ACK));
  auto answer = drv->next();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind, Decoded::Kind::Frame);
  EXPECT_EQ(answer->frame.address, "P.0");
  EXPECT_EQ(answer->frame.letter, 's');
  const std::string text = answer->frame.text();
  EXPECT_EQ(text, "MRM:Network Status:\r\nTransmitter Status: ON\r\nCongested: NO\r\nSignal Quality: 80\r\nRSSI: FF\r\n");
  // The reading the driver applies to it.
  char tx[10] = {}, cong[10] = {};
  unsigned q = 0, r = 0;
  // Whitespace in the format matches any run of spaces, CR and LF. %*[A-Z] skips the MRM prefix
  // and %x reads the hex numbers. All four conversions must succeed.
  ASSERT_EQ(std::sscanf(text.c_str(),
                        " %*[A-Z]:Network Status: Transmitter Status: %9s \n Congested: %9s \n Signal Quality: %x \n "
                        "RSSI: %x ",
                        tx, cong, &q, &r),
            4);
  EXPECT_STREQ(tx, "ON");
  EXPECT_STREQ(cong, "NO");
  EXPECT_EQ(q, 0x80u);
  EXPECT_EQ(r, 0xFFu);
  ASSERT_TRUE(drv->write(ACK));

  // DISTX turns the transmitter off, which the next NETSTAT reports.
  Frame distx{"P.0", 's', Bytes{'D', 'I', 'S', 'T', 'X'}};
  // DISTX is acknowledged and then answered with an "OK" frame.
  ASSERT_TRUE(drv->write(*encode(distx)));
  EXPECT_EQ(hex(drv->read(1)), hex(ACK));
  auto ok = drv->next();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->frame.text(), "OK");
  ASSERT_TRUE(drv->write(ACK));
  // The reported status comes from setNetStatus: quality 0, RSSI 0x10, transmitter off, congested.
  sim->setNetStatus(NetStatus{0, 0x10, false, true});
  ASSERT_TRUE(drv->write(kNetstat));
  EXPECT_EQ(hex(drv->read(1)), hex(ACK));
  auto off = drv->next();
  ASSERT_TRUE(off);
  EXPECT_EQ(off->frame.text(),
            "MRM:Network Status:\r\nTransmitter Status: OFF\r\nCongested: YES\r\nSignal Quality: 00\r\nRSSI: 10\r\n");

  // Not answered at all when told so.
  ASSERT_TRUE(drv->write(ACK));
  sim->setNetStatAnswer(false);
  ASSERT_TRUE(drv->write(kNetstat));
  // This is the fourth frame in (NETSTAT, NETSTAT, DISTX, NETSTAT), and it gets only the ACK.
  waitFramesIn(4);
  EXPECT_EQ(hex(drv->read(ACK.size())), hex(ACK));
  expectQuiet();
}

TEST_F(SimulatorTest, GarbageBothWays) {
  start();
  sim->sendGarbage();
  // sendGarbage writes these five bytes, logged as one RawOut entry.
  EXPECT_EQ(hex(drv->read(5)), "00 FF 7E 80 3F");
  ASSERT_TRUE(sim->waitForCount(Kind::RawOut, 1, 10000));

  // Junk from the driver is logged, not answered.
  // (Logged per chunk read, so it may come in more than one entry.)
  auto junk = [](const std::vector<LogEntry>& log) {
    Bytes all;
    for (const auto& e : log) {
      if (e.kind == Kind::JunkIn) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    }
    return all;
  };
  ASSERT_TRUE(drv->write({0x00, 0xFF, 0x42}));
  ASSERT_TRUE(sim->waitFor([&](const std::vector<LogEntry>& log) { return junk(log).size() >= 3; }, 10000));
  EXPECT_EQ(hex(junk(sim->log())), "00 FF 42");
  expectQuiet();
  // A broken frame gets one NAK.
  ASSERT_TRUE(drv->write({0x01, 0x73, 0x04, 0x77}));
  ASSERT_TRUE(sim->waitForCount(Kind::BadFrameIn, 1, 10000));
  EXPECT_EQ(hex(drv->read(NAK.size())), hex(NAK));
  expectQuiet();
}

TEST_F(SimulatorTest, AFrameThatStopsHalfwayIsNakedAfterThePause) {
  Options o;
  // A 30 ms pause ends the frame, so the half frame is reported bad and NAKed with no more input.
  o.gapTimeoutMs = 30;
  start(o);
  ASSERT_TRUE(drv->write({0x01, 0x73, 0x10, 0x02, 0x41}));
  ASSERT_TRUE(sim->waitForCount(Kind::BadFrameIn, 1, 10000));
  EXPECT_EQ(hex(drv->read(1)), hex(NAK));
}

TEST_F(SimulatorTest, AFrameInPiecesWithShortPausesIsOneFrame) {
  start();  // pauses up to 200 ms
  ASSERT_TRUE(drv->write({0x01, 0x41, 0x42}));
  // The doubled DLE is split across two writes: one 10 ends this write and the other starts the
  // next.
  ASSERT_TRUE(drv->write({0x71, 0x10, 0x02, 0x41, 0x10}));
  ASSERT_TRUE(drv->write({0x10, 0x42, 0x10, 0x04, 0x66}));
  waitFramesIn(1);
  // There is no BadFrameIn, since the pauses between writes stayed shorter than the gap time-out.
  EXPECT_EQ(sim->count(Kind::BadFrameIn), 0u);
}

// Reads the line through plat::SerialDevice on the slave path instead of a DriverSide.
TEST_F(SimulatorTest, DsrAndBreakReachTheSerialDeviceOfThisProcess) {
  std::string err;
  sim = Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  plat::DWORD e = 0;
  auto dev = plat::SerialDevice::open(sim->slavePath(), &e);
  ASSERT_TRUE(dev) << e;
  plat::DWORD status = 0;
  ASSERT_EQ(dev->getModemStatus(status), 0u);
  EXPECT_TRUE(status & plat::MS_DSR_ON);  // a modem that is switched on
  EXPECT_TRUE(status & plat::MS_CTS_ON);
  // Only DSR and break changes are waited for; each waitEvent below returns one of them.
  ASSERT_EQ(dev->setMask(plat::EV_DSR | plat::EV_BREAK), 0u);

  sim->setDsr(false);
  plat::DWORD events = 0;
  ASSERT_EQ(dev->waitEvent(events), 0u);
  EXPECT_EQ(events, plat::EV_DSR);
  ASSERT_EQ(dev->getModemStatus(status), 0u);
  EXPECT_FALSE(status & plat::MS_DSR_ON);

  sim->sendBreak();
  ASSERT_EQ(dev->waitEvent(events), 0u);
  EXPECT_EQ(events, plat::EV_BREAK);
  plat::DWORD errors = 0;
  // The break also shows as CE_BREAK among the line errors.
  ASSERT_EQ(dev->clearError(errors, nullptr), 0u);
  EXPECT_TRUE(errors & plat::CE_BREAK);

  sim->setDsr(true);
  ASSERT_EQ(dev->waitEvent(events), 0u);
  ASSERT_EQ(dev->getModemStatus(status), 0u);
  EXPECT_TRUE(status & plat::MS_DSR_ON);
  // The three Line entries are DSR off, the break and DSR on.
  EXPECT_EQ(sim->count(Kind::Line), 3u);
}

TEST_F(SimulatorTest, ClosingAndReopeningTheLineStartsAfresh) {
  start();
  ASSERT_TRUE(drv->write(NAK));
  EXPECT_EQ(hex(drv->read(kRestart.size())), hex(kRestart));
  // Closed with our restart frame unacknowledged: it is dropped, and the
  // next opening gets its own greeting.
  drv->close();
  ASSERT_TRUE(sim->waitForCount(Kind::FrameDropped, 1, 10000));
  drv = std::make_unique<DriverSide>(sim->slavePath());
  ASSERT_TRUE(drv->ok());
  ASSERT_TRUE(drv->write(NAK));
  EXPECT_EQ(hex(drv->read(kRestart.size())), hex(kRestart));
}

TEST_F(SimulatorTest, ManyPacketsFromSeveralThreadsAllArriveInOrderPerThread) {
  start();
  sim->setEcho(false);
  constexpr int kPerThread = 20;
  std::thread senders[2];
  for (int t = 0; t < 2; ++t) {
    // Each thread sends frames with data {t, i} for i from 0 to 19, and frames of the two threads
    // may interleave.
    senders[t] = std::thread([this, t] {
      for (int i = 0; i < kPerThread; ++i) sim->sendData(B({t, i}));
    });
  }
  // The driver's part: acknowledge every frame.
  std::vector<Frame> got;
  // Every frame is ACKed before the next one is read; the loop ends after 40 frames.
  while (got.size() < 2 * kPerThread) {
    auto d = drv->next();
    ASSERT_TRUE(d) << got.size();
    ASSERT_EQ(d->kind, Decoded::Kind::Frame);
    got.push_back(d->frame);
    ASSERT_TRUE(drv->write(ACK));
  }
  for (auto& s : senders) s.join();
  int next[2] = {0, 0};
  for (const auto& f : got) {
    ASSERT_EQ(f.data.size(), 2u);
    // next[t] is the i expected next from thread t, and each frame must carry exactly that, so any
    // reordering within one thread fails here. For example, after {0,0} and {1,0}, next is {1,1}.
    EXPECT_EQ(f.data[1], next[f.data[0]]++);
  }
  EXPECT_EQ(next[0], kPerThread);
  EXPECT_EQ(next[1], kPerThread);
}

TEST(SimulatorSetup, RefusesBadInputAndStopsCleanly) {
  std::string err;
  Options o;
  // An address over 10 characters is refused, with the reason in err.
  o.gatewayAddress = "far too long an address";
  EXPECT_FALSE(Simulator::open(o, &err));
  EXPECT_NE(err.find("gateway address"), std::string::npos);
  EXPECT_FALSE(Simulator::attach(-1, {}, &err));
  o = {};
  // An acknowledgement time-out of 0 is refused.
  o.ackTimeoutMs = 0;
  EXPECT_FALSE(Simulator::open(o, &err));

  o = {};
  // A greeting frame whose letter is not a command letter is refused.
  o.greetingFrame.letter = '!';
  EXPECT_FALSE(Simulator::open(o, &err));
  EXPECT_NE(err.find("greeting frame"), std::string::npos);

  auto sim = Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  // sendFrame returns false for a frame with the letter 'Q'.
  EXPECT_FALSE(sim->sendFrame(Frame{"", 'Q', {}}));
  EXPECT_FALSE(sim->waitForCount(Kind::FrameIn, 1, 10));  // a wait that times out
  sim->stop();
  // A second stop is allowed.
  sim->stop();
}

TEST(SimulatorSetup, WithoutALogEntriesOnlyReachTheObserver) {
  Options o;
  o.keepLog = false;
  std::string err;
  auto sim = Simulator::open(o, &err);
  ASSERT_TRUE(sim) << err;
  std::mutex m;
  std::vector<std::string> seen;
  sim->setObserver([&](const LogEntry& e) {
    // Observer calls can overlap the test's reads, hence the mutex.
    std::lock_guard<std::mutex> g(m);
    seen.push_back(e.describe());
  });
  DriverSide drv(sim->slavePath());
  ASSERT_TRUE(drv.write(kDataFrame));
  EXPECT_EQ(hex(drv.read(1 + kNetworkAck.size())), hex(cat(ACK, kNetworkAck)));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(m);
    // The three entries are the frame in, the ACK out and the network acknowledgement out.
    return seen.size() == 3;
  }));
  sim->setDsr(false);
  sim->stop();  // after this no observer call is running or to come
  EXPECT_TRUE(sim->log().empty());
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(seen.size(), 4u);
  // The data 41 10 42 is shown as "A.B", with the DLE as a dot.
  EXPECT_EQ(seen[0], "<- frame 'q' [AB] 3 bytes \"A.B\"");
  EXPECT_EQ(seen[1], "-> ACK");
  EXPECT_EQ(seen[2], "-> frame 'a' [AA]");
  EXPECT_EQ(seen[3], "-- line (DSR off)");
}

TEST(SimulatorSetup, ServesAMasterTheCallerOpened) {
  std::string path;
  std::string err;
  // The caller opens the master itself and hands its descriptor to attach, and slavePath then
  // names that master's device.
  const int fd = simroad::openPlainMaster(&path, &err);
  ASSERT_GE(fd, 0) << err;
  auto sim = Simulator::attach(fd, {}, &err);
  ASSERT_TRUE(sim) << err;
  DriverSide drv(sim->slavePath());
  ASSERT_TRUE(drv.ok());
  ASSERT_TRUE(drv.write(kDataFrame));
  EXPECT_EQ(hex(drv.read(1 + kNetworkAck.size())), hex(cat(ACK, kNetworkAck)));
}

}  // namespace
}  // namespace drsim
