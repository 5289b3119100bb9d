// The simulator's own NCL against fixed vectors, and its answers as a
// driver would see them on the slave side of the pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "dtsim/simulator.h"
#include "zantest/eventually.h"
#include "zantest/pty_pair.h"

using zantest::eventually;

namespace {

using dtsim::Bytes;

// Each frame is checked against a fixed hex rendering, then a frame is decoded back by feeding its
// bytes one at a time to a Reader, which yields a Result only when a frame ends.
TEST(DtsimNcl, FixedVectorsAndTheReader) {
  EXPECT_EQ(dtsim::hex(dtsim::frameOf(dtsim::Sdu{'A', 1, {'6', '4'}})), "01 41 00 02 00 10 21 36 34 00 AE 04");
  EXPECT_EQ(dtsim::hex(dtsim::frameOf(Bytes{0x10})), "01 10 30 00 10 30 04");
  const dtsim::Sdu s{'C', 0x1311, {'1', 0x01, 0x04, 0x10, 0x11, 0x13}};
  dtsim::Reader r;
  std::optional<dtsim::Reader::Result> got;
  // The last Result is kept, so an earlier partial result cannot hide the final one.
  for (std::uint8_t b : dtsim::frameOf(s)) {
    if (auto x = r.push(b)) got = x;
  }
  ASSERT_TRUE(got && got->good);
  EXPECT_EQ(got->sdu, s);
  Bytes bad = dtsim::frameOf(s);
  // One bit flipped near the end of the frame must make the reader report the frame as not good;
  // the same reader is reused, so it must start clean after the good frame.
  bad[bad.size() - 2] ^= 1;
  got.reset();
  for (std::uint8_t b : bad) {
    if (auto x = r.push(b)) got = x;
  }
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->good);
}

class SlaveSide : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    sim = dtsim::Simulator::open({}, &err);
    ASSERT_TRUE(sim) << err;
    // O_NONBLOCK lets next() drain the terminal with read() until it runs dry, and O_NOCTTY keeps
    // the terminal from becoming the test's controlling terminal.
    fd = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Raw mode stops the line discipline from echoing or rewriting bytes, so frames cross the
    // terminal unchanged.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  void TearDown() override {
    sim.reset();
    if (fd >= 0) ::close(fd);
  }
  void send(const dtsim::Sdu& s) {
    const Bytes f = dtsim::frameOf(s);
    // A short write would leave a partial frame behind, so the whole frame must go in one call.
    ASSERT_EQ(::write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  }
  // The next good SDU within a second; nullopt when none came.
  std::optional<dtsim::Sdu> next(int ms = 1000) {
    // Polling in 10 ms steps lets the loop recheck the deadline. Bad frames are skipped. Reading
    // stops at the first good frame, so later bytes stay in the terminal for the next call, and
    // the reader field keeps any frame that is only partly read.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint8_t b;
      while (::read(fd, &b, 1) == 1) {
        if (auto r = reader.push(b); r && r->good) return r->sdu;
      }
    }
    return std::nullopt;
  }
  std::unique_ptr<dtsim::Simulator> sim;
  int fd = -1;
  dtsim::Reader reader;
};

TEST_F(SlaveSide, AnswersByTagAndEchoesData) {
  send({'A', 7, {'4', 'E'}});
  // Command 4E with tag 7 must come back as class 'C' with the same tag.
  auto r = next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cls, 'C');
  EXPECT_EQ(r->tag, 7);
  EXPECT_EQ(dtsim::hex(r->body), "31 00 C0 FF EE");
  // This command gets two frames: a '1' answer with the same tag, then a class 'B' frame whose
  // body ends with the three data bytes that were sent.
  send({'A', 8, {'1', '@', 0x00, 0x03, 'T', 'E', '1', 'p', 'p', 'p'}});
  r = next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tag, 8);
  EXPECT_EQ(r->body, Bytes{'1'});
  r = next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cls, 'B');
  EXPECT_EQ(Bytes(r->body.end() - 3, r->body.end()), (Bytes{'p', 'p', 'p'}));
}

TEST_F(SlaveSide, ScriptedFailuresSilenceAndUnknownTags) {
  struct Case {
    const char* what;
    std::function<void()> script;
    Bytes body;  // empty: no answer
    bool sameTag;
  } cases[] = {
      {"xfail", [&] { sim->xfailFor("5B", 'C'); }, {'2', 'C'}, true},
      {"syntax", [&] { sim->syntaxErrorFor("5B", 'c'); }, {'3', 'c'}, true},
      {"silent", [&] { sim->silentFor("5B", 1); }, {}, true},
      {"unknown tag", [&] { sim->unknownTagFor("5B"); }, {'1'}, false},
      {"answered", [] {}, {'1'}, true},
  };
  // Each case uses a fresh tag, starting at 101, so the check for an unknown tag can tell the
  // answer's tag apart from the tag that was sent.
  std::uint16_t tag = 100;
  for (const auto& c : cases) {
    c.script();
    send({'A', ++tag, {'5', 'B', '1'}});
    // When no answer is expected, the wait is cut to 200 ms.
    auto r = next(c.body.empty() ? 200 : 1000);
    if (c.body.empty()) {
      EXPECT_FALSE(r) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->body, c.body) << c.what;
    EXPECT_EQ(r->tag == tag, c.sameTag) << c.what;
  }
  // The count is five because the command is counted in every case, including the silent one:
  // counting does not depend on answering.
  EXPECT_EQ(sim->count("5B"), 5u);
}

// Held answers go out when let go, in order; repeated ones twice, with
// the same tag.
TEST_F(SlaveSide, DelayedAndRepeatedFrames) {
  sim->delayFor("5B", 2);
  send({'A', 21, {'5', 'B', '1'}});
  send({'A', 22, {'5', 'B', '0'}});
  // Both answers must be held before they are released; otherwise the release could come before
  // they exist.
  ASSERT_TRUE(sim->waitFor([&] { return sim->delayedCount() == 2; }));
  sim->releaseDelayed();
  for (std::uint16_t tag : {21, 22}) {
    auto r = next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tag, tag);
  }
  EXPECT_EQ(sim->delayedCount(), 0u);

  sim->repeatFor("5B");
  send({'A', 23, {'5', 'B', '1'}});
  for (int i = 0; i < 2; ++i) {
    auto r = next();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->tag, 23);
    EXPECT_EQ(r->body, Bytes{'1'});
  }

  // Any frame: a held event, then a repeated one.
  sim->delayNext(1);
  sim->sendRangeEvent('2');
  ASSERT_TRUE(sim->waitFor([&] { return sim->delayedCount() == 1; }));
  sim->repeatNext(1);
  sim->sendRangeEvent('3');
  // Both copies of the repeated event arrive while event '2' is still held, so a held frame does
  // not block the frames after it.
  for (char c : {'3', '3'}) {
    auto r = next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, (Bytes{'D', static_cast<std::uint8_t>(c)}));
  }
  sim->releaseDelayed();
  auto r = next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, (Bytes{'D', '2'}));
}

}  // namespace

namespace {

// Silent for good from a command on: nothing after it is answered.
TEST_F(SlaveSide, SilentFromACommandOnAndMuted) {
  // The first 5C and the 4E after it are still answered; from the second 5C on, every command goes
  // unanswered.
  sim->silentFrom("5C", 2);
  const Bytes cmds[] = {{'5', 'C', '1'}, {'4', 'E'}, {'5', 'C', '0'}, {'4', 'E'}, {'1', '@', 0x00, 0x00, 'p'}};
  const bool answered[] = {true, true, false, false, false};
  std::uint16_t tag = 10;
  for (std::size_t i = 0; i < std::size(cmds); ++i) {
    send({'A', ++tag, cmds[i]});
    auto r = next(answered[i] ? 1000 : 200);
    EXPECT_EQ(static_cast<bool>(r), answered[i]) << i;
  }
  // Both 4E commands are counted, including the one that got no answer.
  EXPECT_EQ(sim->count("4E"), 2u);  // still heard, not answered
}

// A modem with a serial rate hears only frames sent at it, and moves to
// 38400 after answering the rate command at the old rate.
TEST_F(SlaveSide, HearsOnlyItsOwnRate) {
  std::string err;
  dtsim::Options o;
  o.baud = 9600;
  // Assigning the new simulator destroys the one from SetUp, so the terminal is reopened on the
  // new slave path.
  sim = dtsim::Simulator::open(o, &err);
  ASSERT_TRUE(sim) << err;
  ::close(fd);
  fd = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  auto setRate = [&](speed_t s) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, s);
    ::cfsetospeed(&t, s);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
  };
  // A frame at the wrong rate must show up only as one bad frame, with no answer.
  setRate(B19200);
  send({'A', 1, {'4', 'E'}});
  EXPECT_FALSE(next(200));
  EXPECT_EQ(sim->badFramesIn(), 1u);
  setRate(B9600);
  send({'A', 2, {'4', 'E'}});
  ASSERT_TRUE(next());
  // The 5K command is answered at 9600, after which the simulator moves to 38400.
  send({'A', 3, {'5', 'K', '5'}});
  auto r = next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, Bytes{'1'});
  // The simulator switches once its answer is written, which may be just
  // after the answer reached this side.
  EXPECT_TRUE(eventually([&] { return sim->baud() == 38400u; }, 2000)) << sim->baud();
  // After the switch, a frame sent at 9600 is no longer heard.
  send({'A', 4, {'4', 'E'}});
  EXPECT_FALSE(next(200));
  setRate(B38400);
  send({'A', 5, {'4', 'E'}});
  EXPECT_TRUE(next());
}

TEST(DtsimVanish, TheTerminalsNumberStaysTaken) {
  std::string err;
  auto sim = dtsim::Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  const std::string path = sim->slavePath();
  sim->vanish();
  // An empty string is the pass condition. It is checked while the simulator object still exists
  // and again after it is destroyed.
  EXPECT_EQ(zantest::vanishedTerminalProblem(path), "");
  sim.reset();
  EXPECT_EQ(zantest::vanishedTerminalProblem(path), "") << "once the simulator is gone too";
}

}  // namespace
