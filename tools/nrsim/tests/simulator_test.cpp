// The simulator against a driver played by hand on the pseudo-terminal:
// every answer of the modem and the gateway, and each scripted fault.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "nrsim/simulator.h"
#include "zantest/pty_pair.h"
#include "zantest/raw_side.h"

namespace {

using namespace nrsim;

// Driver end of the pseudo-terminal, read through the same Decoder as the simulator, so tests see
// frames, link bytes, junk and bad frames as items.
class Side : public zantest::RawSide {
 public:
  using RawSide::RawSide;
  // The next frame or link byte, by the simulator's own decoder.
  std::optional<Decoded> next(int timeoutMs = 5000) {
    // Bytes are fed in as they come and every result is queued, so a read that yields several
    // items loses none; nullopt comes only when the deadline passes with the queue empty.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (!pending_.empty()) {
        Decoded d = pending_.front();
        pending_.erase(pending_.begin());
        return d;
      }
      const Bytes b = read(1, 50);
      if (!b.empty()) {
        for (auto& d : dec_.feed(b.data(), b.size())) pending_.push_back(d);
      }
    }
    return std::nullopt;
  }
  std::uint8_t link(int timeoutMs = 5000) {
    auto d = next(timeoutMs);
    // Zero stands for no link reply in time, or for an item of another kind, which is consumed;
    // tests compare with 0 to assert silence.
    return d && d->kind == Decoded::Kind::Link ? d->byte : 0;
  }
  std::optional<Frame> frame(int timeoutMs = 5000) {
    auto d = next(timeoutMs);
    // An item that is not a frame is consumed and reported as nullopt.
    if (!d || d->kind != Decoded::Kind::Frame) return std::nullopt;
    return d->frame;
  }
  // Sends a frame, expects its link reply, returns it.
  std::uint8_t send(const Frame& f) {
    write(encode(f));
    return link();
  }
  // Acknowledges with the ACK that matches the frame's own parity.
  void ack(const Frame& f) { write({f.even ? kAckEven : kAckOdd}); }

 private:
  Decoder dec_;
  std::vector<Decoded> pending_;
};

class NrsimTest : public ::testing::Test {
 protected:
  // Each test gets a fresh simulator with default options and a side opened on its slave path; a
  // failure in either stops the test.
  void SetUp() override {
    std::string error;
    sim = Simulator::open(opt, &error);
    ASSERT_NE(sim, nullptr) << error;
    side = std::make_unique<Side>(sim->slavePath());
    ASSERT_TRUE(side->ok());
  }
  // The frame of the modem that answers one of ours; acknowledged.
  Frame answerTo(const Frame& f) {
    // Our frame must get the ACK of its parity; then the modem's answering frame is read and
    // acknowledged, leaving the link ready for the next exchange. With no answer an empty Frame is
    // returned, so later checks fail instead of crashing.
    EXPECT_EQ(side->send(f), f.even ? kAckEven : kAckOdd);
    auto a = side->frame();
    if (!a) {
      ADD_FAILURE() << "no answer to " << f.describe();
      return {};
    }
    side->ack(*a);
    return *a;
  }
  static Bytes mpak(const std::string& payload) {
    // The payload follows a fixed twelve-byte header; the echo tests expect it back with bytes 2
    // and 5 swapped.
    static const std::uint8_t header[12] = {0, 0, 9, 0, 0, 7, 0, 4, 0, 0, 0, 0x93};
    Bytes b(header, header + 12);
    for (char c : payload) b.push_back(static_cast<std::uint8_t>(c));
    return b;
  }

  Options opt;
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<Side> side;
};

TEST_F(NrsimTest, AnswersEachRequest) {
  struct Case {
    Frame request;
    char answer;
    std::string params;
  };
  // Each request with the answer primitive and params it must get; for the status answer 'R', data
  // byte 8 must be 'O'.
  const Case cases[] = {
      {{'X', "", {}, false}, 'X', ""},
      {{'C', "", {'s', 't', 'a', 't', 'u', 's'}, true}, 'R', ""},
      {{'c', "A12345", {}, false}, 'g', "S512;I42"},
      {{'e', "I42", {}, true}, 'l', "I42"},
  };
  for (const Case& c : cases) {
    const Frame a = answerTo(c.request);
    EXPECT_EQ(a.primitive, c.answer) << c.request.describe();
    EXPECT_EQ(a.params, c.params) << c.request.describe();
    if (a.primitive == 'R') {
      ASSERT_GE(a.data.size(), 9u);
      EXPECT_EQ(a.data[8], 'O');
    }
  }
}

// A test moves its clock only once the simulator is idle: idle must mean
// that what the driver wrote has been heard.
TEST_F(NrsimTest, IdleOnlyOnceWhatTheDriverWroteIsHeard) {
  for (std::size_t round = 1; round <= 100; ++round) {
    // Parity alternates, starting odd in round 1. If the simulator reports idle right after the
    // write, it must already have logged this round's frame; the link reply and the answer are
    // then taken and acknowledged, so each round starts clean.
    const Frame f{'X', "", {}, round % 2 == 0};
    side->write(encode(f));
    if (sim->idle()) {
      ASSERT_EQ(sim->count("<- frame "), round);
    }
    ASSERT_EQ(side->link(), f.even ? kAckEven : kAckOdd) << "round " << round;
    const auto a = side->frame();
    ASSERT_TRUE(a) << "round " << round;
    side->ack(*a);
  }
}

TEST_F(NrsimTest, OurFramesAlternateTheirParity) {
  const Frame a = answerTo({'X', "", {}, false});
  const Frame b = answerTo({'C', "", {'s'}, true});
  // Two successive modem frames, each acknowledged, must carry opposite parity.
  EXPECT_NE(a.even, b.even);
}

TEST_F(NrsimTest, DataIsAnsweredThenEchoedWithTheManSwapped) {
  const Frame t = answerTo({'d', "I42", mpak("hello"), true});
  EXPECT_EQ(t.primitive, 't');
  EXPECT_EQ(t.params, "I42");
  auto d = side->frame();
  ASSERT_TRUE(d);
  side->ack(*d);
  EXPECT_EQ(d->primitive, 'd');
  EXPECT_EQ(d->params, "I42");
  EXPECT_EQ(hex(d->data), hex(Bytes{0, 0, 7, 0, 0, 9, 0, 4, 0, 0, 0, 0x93, 'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(NrsimTest, EchoInPiecesAndWithAType2Header) {
  sim->setPieces(3);
  sim->setHeaderType(2);
  EXPECT_EQ(answerTo({'d', "I42", mpak("abcdef"), true}).primitive, 't');
  std::vector<Frame> pieces;
  for (int i = 0; i < 3; ++i) {
    auto d = side->frame();
    ASSERT_TRUE(d) << i;
    side->ack(*d);
    pieces.push_back(*d);
  }
  // Every piece but the last carries ";M". With header type 2 the echoed header is eleven bytes,
  // byte 7 becomes 2 and the trailing 0x93 is gone, and "abcdef" is split two bytes per piece.
  EXPECT_EQ(pieces[0].params, "I42;M");
  EXPECT_EQ(pieces[1].params, "I42;M");
  EXPECT_EQ(pieces[2].params, "I42");
  EXPECT_EQ(hex(pieces[0].data), hex(Bytes{0, 0, 7, 0, 0, 9, 0, 2, 0, 0, 0, 'a', 'b'}));
  EXPECT_EQ(hex(pieces[1].data), hex(Bytes{'c', 'd'}));
  EXPECT_EQ(hex(pieces[2].data), hex(Bytes{'e', 'f'}));
}

TEST_F(NrsimTest, FaultsInTheEcho) {
  sim->wrongManNext(1);
  answerTo({'d', "I42", mpak("a"), true});
  auto d = side->frame();
  ASSERT_TRUE(d);
  side->ack(*d);
  // wrongManNext makes echoed byte 2 differ from the swapped value 7; errorByteNext then sets byte
  // 6 to 1. The two data frames use opposite parity.
  EXPECT_NE(d->data[2], 7);
  sim->errorByteNext(1);
  answerTo({'d', "I42", mpak("b"), false});
  d = side->frame();
  ASSERT_TRUE(d);
  side->ack(*d);
  EXPECT_EQ(d->data[6], 1);
}

TEST_F(NrsimTest, StatusFaults) {
  sim->outOfRangeNext(1);
  Frame r = answerTo({'C', "", {'s'}, true});
  ASSERT_GE(r.data.size(), 9u);
  // outOfRangeNext makes status byte 8 something other than 'O'; shortStatusNext then cuts the
  // status below nine bytes.
  EXPECT_NE(r.data[8], 'O');
  sim->shortStatusNext(1);
  r = answerTo({'C', "", {'s'}, false});
  EXPECT_LT(r.data.size(), 9u);
  r = answerTo({'C', "", {'s'}, true});
  // With both faults used up the status is whole again; at() throws rather than reading past a
  // short one.
  EXPECT_EQ(r.data.at(8), 'O');
}

TEST_F(NrsimTest, LinkFaults) {
  sim->nakNext(1);
  EXPECT_EQ(side->send({'t', "I42", {}, true}), kNak);
  // ENQ repeats the last reply.
  side->write({kEnq});
  EXPECT_EQ(side->link(), kNak);
  sim->replyTwiceNext(1);
  // replyTwiceNext sends the same ACK twice, once read by send and once by link.
  EXPECT_EQ(side->send({'t', "I42", {}, false}), kAckOdd);
  EXPECT_EQ(side->link(), kAckOdd);
  sim->silentNext(1);
  side->write(encode({'t', "I42", {}, true}));
  // silentNext: no reply within 300 ms, which link reports as 0.
  EXPECT_EQ(side->link(300), 0);
  // A broken frame is refused.
  side->write(encode({'t', "I42", {}, true}, true));
  EXPECT_EQ(side->link(), kNak);
}

TEST_F(NrsimTest, AFrameBeforeTheReply) {
  sim->frameBeforeReplyNext(1);
  side->write(encode({'X', "", {}, true}));
  // frameBeforeReplyNext puts the modem's own frame on the line ahead of the ACK for ours, so the
  // frame is read first and the ACK after it.
  auto d = side->next();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, Decoded::Kind::Frame);
  EXPECT_EQ(side->link(), kAckEven);
}

TEST_F(NrsimTest, OurFrameIsSentAgainOnNakAndAskedForOnSilence) {
  sim->sendDisconnectIndication(0, 152);
  auto x = side->frame();
  ASSERT_TRUE(x);
  // The second argument of sendDisconnectIndication comes back as parameter D.
  EXPECT_EQ(x->param('D'), "152");
  side->write({kNak});
  auto again = side->frame();
  ASSERT_TRUE(again);
  // After our NAK the identical frame, parity included, is sent again.
  EXPECT_EQ(*again, *x);
  // No reply: the modem asks with ENQ.
  EXPECT_EQ(side->link(3000), kEnq);
  side->ack(*x);
  sim->sendReconnect();
  auto c = side->frame();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->params, "S512;I42");
  // Reconnect is a new frame, so it takes the other parity.
  EXPECT_NE(c->even, x->even);
}

TEST_F(NrsimTest, BadCrcGarbageAndEnqOnRequest) {
  sim->badCrcNext(1);
  sim->sendReconnect();
  auto d = side->next();
  ASSERT_TRUE(d);
  // badCrcNext spoils one frame's CRC, which decodes as Bad; our NAK brings a good copy.
  EXPECT_EQ(d->kind, Decoded::Kind::Bad);
  side->write({kNak});
  auto good = side->frame();
  ASSERT_TRUE(good);
  side->ack(*good);
  sim->sendGarbage();
  sim->sendEnq();
  std::optional<Decoded> e;
  // Garbage arrives outside any frame as Junk items, which are skipped until the requested ENQ.
  do {
    e = side->next();
  } while (e && e->kind == Decoded::Kind::Junk);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->byte, kEnq);
}

TEST_F(NrsimTest, NoResetIndicationWhenToldAndALongConnectionId) {
  sim->setResetIndication(false);
  EXPECT_EQ(side->send({'X', "", {}, false}), kAckOdd);
  // With the reset indication off, 'X' is acknowledged but no frame follows within 300 ms.
  EXPECT_FALSE(side->frame(300));
  const std::string longId(300, '9');
  sim->setConnectionId(longId);
  EXPECT_EQ(answerTo({'c', "A1", {}, true}).param('I'), longId);
}

TEST_F(NrsimTest, ALostEnqGoesUnansweredAndTheNextIsAnswered) {
  sim->loseEnqNext(1);
  side->write({kEnq});
  // loseEnqNext: the first ENQ gets nothing within 300 ms; the next one is answered with kAckEven,
  // and the log shows one loss.
  EXPECT_EQ(side->link(300), 0);
  side->write({kEnq});
  EXPECT_EQ(side->link(), kAckEven);
  EXPECT_EQ(sim->count("-- ENQ lost"), 1u);
}

TEST_F(NrsimTest, SilentFromAPrimitiveOn) {
  sim->silentFrom('c');
  // Other frames are still answered.
  EXPECT_EQ(answerTo({'C', "", {'s'}, true}).primitive, 'R');
  // Our frame in flight is not asked after once the modem is silent.
  sim->sendDisconnectIndication(0, 134);
  // The modem's frame is read but never acknowledged. After the 'c' trigger neither the ENQ nor
  // the 'C' frame gets any reply, and no ENQ comes for the modem's own frame.
  ASSERT_TRUE(side->frame());
  side->write(encode({'c', "A1", {}, false}));
  EXPECT_EQ(side->link(300), 0);
  side->write({kEnq});
  side->write(encode({'C', "", {'s'}, true}));
  EXPECT_FALSE(side->next(1500)) << "nothing at all after the trigger, no ENQ for ours either";
}

TEST_F(NrsimTest, VanishFromAPrimitiveOn) {
  sim->vanishFrom('d');
  EXPECT_EQ(side->send({'t', "I42", {}, true}), kAckEven);
  side->write(encode({'d', "I42", Bytes(12, 0), false}));
  // The test waits for the simulator to log the vanish and checks the line stays quiet. side.reset
  // closes our end before vanishedTerminalProblem inspects the slave path, and that call is
  // expected to return an empty string.
  ASSERT_TRUE(sim->waitForCount("-- vanished", 1, 5000));
  EXPECT_FALSE(side->next(300));
  side.reset();
  EXPECT_EQ(zantest::vanishedTerminalProblem(sim->slavePath()), "");
}

// The driver's reply to our frame is lost: the same frame goes again, with
// its parity, and is done with at the next reply.
TEST_F(NrsimTest, AFrameWhoseReplyIsLostIsSentAgainAsItWas) {
  // replyLostNext('g') treats our first ACK to the 'g' answer as lost. The same frame comes again
  // with its parity unchanged, the second ACK ends it, and no third copy comes within 300 ms.
  sim->replyLostNext('g');
  EXPECT_EQ(side->send({'c', "A1", {}, false}), kAckOdd);
  const auto first = side->frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->primitive, 'g');
  side->ack(*first);
  const auto again = side->frame();
  ASSERT_TRUE(again) << "sent again after the lost reply";
  EXPECT_EQ(*again, *first);
  side->ack(*again);
  EXPECT_FALSE(side->next(300)) << "once only";
  EXPECT_EQ(sim->count("-- reply lost"), 1u);
  // A second confirm on request is a frame of its own: the next parity.
  sim->sendConnectConfirm();
  const auto own = side->frame();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->primitive, 'g');
  EXPECT_EQ(own->params, "S512;I42");
  EXPECT_NE(own->even, first->even);
}

}  // namespace
