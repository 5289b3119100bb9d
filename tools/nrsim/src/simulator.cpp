/*
 * Plays the NORCOM modem and its gateway on the master side of a pseudo-terminal, with one I/O
 * thread doing all the work. Test threads change fault counters and options under m_ and wake the
 * thread, or post commands that run() takes in order. run() feeds the bytes it reads to the
 * decoder, and handle() and onDriverFrame() turn them into link replies and answer() calls. Our
 * own frames wait in ours_, and only one at a time is out in out_, which waits for its parity's
 * acknowledgement, an ENQ on time-out, or a drop after maxSends sends.
 */
#include "nrsim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plat/simline.h"
#include "simroad/knobs.h"
#include "simroad/modem_line.h"
#include "simroad/pty.h"

namespace nrsim {
namespace {

using Clock = std::chrono::steady_clock;

// A write that finds no room looks again at this pace, within its time-out.
constexpr int kWriteRetryMs = 20;
// A write that still has bytes left after this long gives up on them; written_ counts only what
// the terminal took.
constexpr int kWriteTimeoutMs = 5000;

// Gives the log names of the four link bytes; any other byte shows as hex.
std::string linkName(std::uint8_t b) {
  switch (b) {
    case kAckEven:
      return "ACKE";
    case kAckOdd:
      return "ACKO";
    case kNak:
      return "NAK";
    case kEnq:
      return "ENQ";
    default:
      return hex({b});
  }
}

// For example, id "42" gives params "I42".
Frame withId(char primitive, const std::string& id) { return Frame{primitive, "I" + id, {}, true}; }

}  // namespace

// opt_ is a copy of the options; the setters change that copy under m_, never the caller's.
Simulator::Simulator(int fd, std::string path, const Options& o)
    : fd_(fd), watchedFd_(fd), slavePath_(std::move(path)), opt_(o), log_(o.keepLog) {
  connectAnswer_ = true;
  transmitResponse_ = true;
}

// A packet size of 0 passes this check; pieces, the time-out and the send count must be at least
// 1.
std::unique_ptr<Simulator> Simulator::open(const Options& options, std::string* error) {
  if (options.pieces < 1 || options.ackTimeoutMs <= 0 || options.maxSends <= 0 || options.packetSize < 0) {
    if (error) *error = "pieces, time-out and send count must be positive";
    return nullptr;
  }
  std::string name;
  const int fd = simroad::openMaster(&name, error);
  if (fd < 0) return nullptr;
  std::unique_ptr<Simulator> sim(new Simulator(fd, name, options));
  // A modem that is switched on.
  simroad::switchedOnLine(sim->slavePath_);
  // If the thread does not start, the returned null drops sim, whose destructor closes the master.
  if (!sim->io_.start([s = sim.get()] { s->run(); }, error)) return nullptr;  // the destructor closes the master
  return sim;
}

// The thread is stopped first, so it is no longer using fd_ when the master is closed.
Simulator::~Simulator() {
  stop();
  simroad::closeMaster(&fd_, slavePath_);
}

void Simulator::stop() { io_.stop(); }

void Simulator::post(Command c) { commands_.post(std::move(c)); }

// ---- settings ----

#define NRSIM_SETTER(name, type, field) \
  void Simulator::name(type v) {        \
    simroad::setUnder(m_, field, v);    \
    io_.wake();                         \
  }
// Each setter stores under m_ and then wakes the thread, so a change such as switching silence off
// is acted on at once. Counters are replaced, not added to.
NRSIM_SETTER(nakNext, int, nak_)
NRSIM_SETTER(silentNext, int, silentFrames_)
NRSIM_SETTER(setSilent, bool, silent_)
NRSIM_SETTER(delayReplies, int, delayMs_)
NRSIM_SETTER(replyTwiceNext, int, twice_)
NRSIM_SETTER(frameBeforeReplyNext, int, frameFirst_)
NRSIM_SETTER(badCrcNext, int, badCrc_)
NRSIM_SETTER(outOfRangeNext, int, outOfRange_)
NRSIM_SETTER(shortStatusNext, int, shortStatus_)
NRSIM_SETTER(setResetIndication, bool, resetIndication_)
NRSIM_SETTER(setConnectAnswer, bool, connectAnswer_)
NRSIM_SETTER(setDisconnectAnswer, bool, disconnectAnswer_)
NRSIM_SETTER(setConnectionId, const std::string&, opt_.connectionId)
NRSIM_SETTER(setPacketSize, int, opt_.packetSize)
NRSIM_SETTER(setEcho, bool, opt_.echo)
NRSIM_SETTER(setPieces, int, opt_.pieces)
NRSIM_SETTER(setHeaderType, int, opt_.headerType)
NRSIM_SETTER(wrongManNext, int, wrongMan_)
NRSIM_SETTER(errorByteNext, int, errorByte_)
NRSIM_SETTER(setTransmitResponse, bool, transmitResponse_)
NRSIM_SETTER(loseEnqNext, int, loseEnq_)
NRSIM_SETTER(silentFrom, char, silentFrom_)
NRSIM_SETTER(vanishFrom, char, vanishFrom_)
NRSIM_SETTER(replyLostNext, char, replyLost_)
#undef NRSIM_SETTER

void Simulator::sendFrame(const Frame& f) { post({Cmd::Frame, f, {}}); }

// For example, cause 3 and diagnostic 0 give params "C3;D0". It is queued behind our other frames
// like any frame of ours.
void Simulator::sendDisconnectIndication(int cause, int diagnostic) {
  sendFrame(Frame{'x', "C" + std::to_string(cause) + ";D" + std::to_string(diagnostic), {}, true});
}

// The packet size and id are read on the calling thread, as they stand when the call is made.
void Simulator::sendReconnect() {
  Frame f;
  {
    std::lock_guard<std::mutex> g(m_);
    f = Frame{'c', "S" + std::to_string(opt_.packetSize) + ";I" + opt_.connectionId, {}, true};
  }
  post({Cmd::Frame, std::move(f), {}});
}

void Simulator::sendConnectConfirm() {
  Frame f;
  {
    std::lock_guard<std::mutex> g(m_);
    f = Frame{'g', "S" + std::to_string(opt_.packetSize) + ";I" + opt_.connectionId, {}, true};
  }
  post({Cmd::Frame, std::move(f), {}});
}

// Goes through the queue so that it happens on the I/O thread, in order with the commands posted
// before it.
void Simulator::vanish() { post({Cmd::Vanish, {}, {}}); }

// lastReply_ belongs to the I/O thread, so the new value is posted rather than stored directly.
void Simulator::setLastReply(std::uint8_t reply) { post({Cmd::LastReply, {}, {reply}}); }

void Simulator::sendRaw(const Bytes& bytes) { post({Cmd::Raw, {}, bytes}); }
// No frame, no link byte: bytes the driver must pass over.
void Simulator::sendGarbage() { sendRaw({'g', 'a', 'r', 0x7F, 0x80, 0xFE, 0x42}); }
void Simulator::sendEnq() { post({Cmd::Enq, {}, {}}); }

// The 12 zero bytes stand in for an MPAK header with zero MANs, which makes echo() reuse the
// addresses of the driver's last DATA_REQUEST.
void Simulator::sendData(const Bytes& payload) {
  Frame f{'d', {}, {}, true};
  f.data.assign(12, 0);
  f.data.insert(f.data.end(), payload.begin(), payload.end());
  post({Cmd::Data, f, {}});
}

// ---- log ----

std::vector<std::string> Simulator::log() const { return log_.entries(); }

std::vector<Frame> Simulator::framesIn() const {
  std::lock_guard<std::mutex> g(m_);
  return framesIn_;
}

// rfind at 0 is a prefix test, so "-> frame" also counts frames sent with a bad CRC or sent again.
std::size_t Simulator::count(const std::string& prefix) const {
  return log_.countIf([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

bool Simulator::waitForCount(const std::string& prefix, std::size_t n, int timeoutMs) const {
  return log_.waitForCount([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, n, timeoutMs);
}

// The log and framesIn_ are cleared separately, so a frame read between the two steps can end up
// in just one of them.
void Simulator::clearLog() {
  log_.clear();
  std::lock_guard<std::mutex> g(m_);
  framesIn_.clear();
}

void Simulator::setObserver(std::function<void(const std::string&)> observer) {
  log_.setObserver(std::move(observer));
}

void Simulator::note(std::string line) { log_.add(line); }

// ---- the I/O thread ----

void Simulator::write(const Bytes& b) {
  // After vanish() fd_ is -1, and every write becomes a no-op.
  if (fd_ < 0) return;
  std::size_t done = 0;
  const auto end = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
  while (done < b.size() && Clock::now() < end) {
    // If no bytes are taken, it polls for room for up to kWriteRetryMs before trying again, until
    // the deadline.
    const ssize_t r = ::write(fd_, b.data() + done, b.size() - done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      written_.fetch_add(static_cast<std::uint64_t>(r));
      continue;
    }
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, kWriteRetryMs);
  }
}

// The byte is remembered so that a later ENQ from the driver gets it again.
void Simulator::reply(std::uint8_t b) {
  write({b});
  lastReply_ = b;
  note("-> " + linkName(b));
}

// Each pass handles the posted commands, answers the delayed frames that are due, handles an
// expired out_, sends our next frame, and then sleeps until input, a wake, or the earliest
// deadline.
void Simulator::run() {
  std::uint8_t buf[4096];
  while (!io_.quitting()) {
    std::deque<Command> cmds = commands_.take();
    for (auto& c : cmds) {
      switch (c.type) {
        case Cmd::Frame:
          queueOurs(std::move(c.frame));
          break;
        case Cmd::Enq:
          write({kEnq});
          note("-> ENQ");
          break;
        case Cmd::Raw:
          write(c.bytes);
          note("-> raw " + hex(c.bytes));
          break;
        case Cmd::Data:
          echo(c.frame);
          break;
        case Cmd::LastReply:
          lastReply_ = c.bytes.at(0);
          break;
        case Cmd::Vanish:
          goneNow();
          break;
      }
    }
    const auto now = Clock::now();
    while (!delayed_.empty() && delayed_.front().due <= now) {
      Frame f = std::move(delayed_.front().frame);
      delayed_.pop_front();
      answer(f);
      held_.store(delayed_.size());
    }
    // ENQs count as sends. With maxSends 3, the first send, two ENQs and then a fourth time-out
    // drop the frame.
    if (out_ && out_->deadline <= now) {
      if (out_->sends >= opt_.maxSends) {
        note("-- dropped " + out_->frame.describe());
        out_.reset();
      } else {
        // Lost on the way, or its reply was: ask for the reply again.
        write({kEnq});
        ++out_->sends;
        out_->deadline = now + std::chrono::milliseconds(opt_.ackTimeoutMs);
        note("-> ENQ (no reply)");
      }
    }
    sendNextOurs();

    // -1 waits with no time-out, until input or a wake. The +1 ms keeps the thread from waking
    // just before a deadline: 250.4 ms truncates to 250, so it waits 251.
    int timeout = -1;
    auto until = [&](Clock::time_point t) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count() + 1;
      const int v = ms < 0 ? 0 : static_cast<int>(ms);
      if (timeout < 0 || v < timeout) timeout = v;
    };
    if (out_) until(out_->deadline);
    if (!delayed_.empty()) until(delayed_.front().due);
    const auto ready = io_.wait(fd_, POLLIN, timeout);
    if (ready.failed) break;
    // With the master gone, the loop only waits for commands.
    if (fd_ < 0) continue;
    if ((ready.revents & POLLIN) != 0) {
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r > 0) {
        for (const Decoded& d : decoder_.feed(buf, static_cast<std::size_t>(r))) handle(d);
      } else {
        // A read that returns nothing or fails means the slave side hung up, and the thread rests
        // instead of spinning on it.
        io_.restAfterHangup();
      }
    } else if ((ready.revents & (POLLHUP | POLLERR)) != 0) {
      io_.restAfterHangup();
    }
  }
}

// After vanish() there is no fd to rest on, so waiting alone counts as idle.
bool Simulator::idle() const {
  const int fd = watchedFd_.load();
  return (fd < 0 ? io_.waiting() : io_.restingOn(fd)) && commands_.empty();
}

// watchedFd_ is cleared first, so idle() stops looking at an fd that is about to close. Everything
// pending is dropped along with the master.
void Simulator::goneNow() {
  watchedFd_.store(-1);
  simroad::closeMaster(&fd_, slavePath_);
  out_.reset();
  ours_.clear();
  delayed_.clear();
  held_.store(0);
  note("-- vanished");
}

// silent is read once, so a change made during this call takes effect only from the next decoded
// item.
void Simulator::handle(const Decoded& d) {
  bool silent;
  {
    std::lock_guard<std::mutex> g(m_);
    silent = silent_;
  }
  switch (d.kind) {
    case Decoded::Kind::Junk:
      note("<- junk " + hex({d.byte}));
      return;
    case Decoded::Kind::Bad:
      note("<- bad frame (" + d.why + ")");
      if (!silent) reply(kNak);
      return;
    case Decoded::Kind::Frame:
      onDriverFrame(d.frame);
      return;
    case Decoded::Kind::Link:
      break;
  }
  note("<- " + linkName(d.byte));
  if (silent) return;
  // An ENQ is answered even when nothing of ours is out; it gets whatever link reply was sent
  // last.
  if (d.byte == kEnq) {
    bool lose = false;
    {
      std::lock_guard<std::mutex> g(m_);
      lose = simroad::takeOne(loseEnq_);
    }
    if (lose) {
      note("-- ENQ lost");
      return;
    }
    reply(lastReply_);
    return;
  }
  // Acknowledgements and NAKs only matter while one of our frames waits. A stray one is logged and
  // nothing more.
  if (!out_) return;
  const std::uint8_t expected = out_->frame.even ? kAckEven : kAckOdd;
  // A matching reply that is marked lost is swallowed once; the same wire bytes go again with the
  // same parity and count as one more send.
  if (d.byte == expected && out_->replyLost) {
    // As if this reply never came: the frame goes again as it was.
    out_->replyLost = false;
    note("-- reply lost");
    transmitOurs("reply lost");
  } else if (d.byte == expected) {
    out_.reset();
    sendNextOurs();
  } else {
    // NAK, or the reply to an earlier frame (after our ENQ): not taken.
    transmitOurs("again");
  }
}

// Each frame is recorded in framesIn_ even when it will not be answered. Only one of silence, the
// silent count or the NAK count is used per frame, in that order of precedence.
void Simulator::onDriverFrame(const Frame& f) {
  bool nak = false, quiet = false, gone = false, hush = false;
  int delay;
  {
    std::lock_guard<std::mutex> g(m_);
    framesIn_.push_back(f);
    // silentFrom sets lasting silence, which stays until setSilent(false), and it also silences
    // the frame that set it.
    if (silentFrom_ != 0 && f.primitive == silentFrom_) {
      silentFrom_ = 0;
      silent_ = true;
      hush = true;
    }
    if (vanishFrom_ != 0 && f.primitive == vanishFrom_) {
      vanishFrom_ = 0;
      gone = true;
    }
    if (silent_) {
      quiet = true;
    } else if (simroad::takeOne(silentFrames_)) {
      quiet = true;
    } else if (simroad::takeOne(nak_)) {
      nak = true;
    }
    delay = delayMs_;
  }
  note("<- frame " + f.describe() + (quiet ? " (no reply)" : ""));
  // The frame is logged before the modem goes, so tests can see which frame ended it.
  if (gone) {
    goneNow();
    return;
  }
  if (hush) {
    // Silent means silent: nothing of ours is sent or asked after either.
    out_.reset();
    ours_.clear();
    delayed_.clear();
    held_.store(0);
  }
  if (quiet) return;
  if (nak) {
    reply(kNak);
    return;
  }
  // The delay is taken now, but counters such as frameFirst_ and twice_ are read only when
  // answer() runs at the due time.
  if (delay > 0) {
    delayed_.push_back({f, Clock::now() + std::chrono::milliseconds(delay)});
    held_.store(delayed_.size());
    return;
  }
  answer(f);
}

// The link reply and what the frame asks for.
void Simulator::answer(const Frame& f) {
  bool first = false, twice = false;
  {
    std::lock_guard<std::mutex> g(m_);
    first = simroad::takeOne(frameFirst_);
    twice = simroad::takeOne(twice_);
  }
  const std::uint8_t ack = f.even ? kAckEven : kAckOdd;
  Options o;
  bool resetInd, connect, tresp, disconnect;
  {
    std::lock_guard<std::mutex> g(m_);
    o = opt_;
    disconnect = disconnectAnswer_;
    resetInd = resetIndication_;
    connect = connectAnswer_;
    tresp = transmitResponse_;
  }
  if (!first) {
    reply(ack);
    if (twice) reply(ack);
  }
  // Any primitive not listed here gets only the link reply.
  switch (f.primitive) {
    case 'X':
      if (resetInd) queueOurs(Frame{'X', {}, {}, true});
      break;
    case 'C':
      queueOurs(status());
      break;
    case 'c':
      if (connect) queueOurs(Frame{'g', "S" + std::to_string(o.packetSize) + ";I" + o.connectionId, {}, true});
      break;
    case 'd':
      if (tresp && o.transmitResponseFirst) queueOurs(withId('t', o.connectionId));
      if (o.echo) echo(f);
      if (tresp && !o.transmitResponseFirst) queueOurs(withId('t', o.connectionId));
      break;
    case 'e':
      if (disconnect) queueOurs(withId('l', o.connectionId));
      break;
    default:
      break;
  }
  if (first) {
    // Our answer is on the line before the driver's frame is acknowledged.
    sendNextOurs();
    reply(ack);
    if (twice) reply(ack);
  }
}

// A short answer carries 5 data bytes, "RANGE", against 9 in a full one.
Frame Simulator::status() {
  std::lock_guard<std::mutex> g(m_);
  if (simroad::takeOne(shortStatus_)) {
    return Frame{'R', {}, Bytes{'R', 'A', 'N', 'G', 'E'}, true};
  }
  std::uint8_t range = 'O';
  if (simroad::takeOne(outOfRange_)) range = 'N';
  return Frame{'R', {}, Bytes{'R', 'A', 'N', 'G', 'E', ' ', ' ', ' ', range}, true};
}

void Simulator::echo(const Frame& request) {
  // Twelve bytes is the longest header this code builds; the payload starts after them.
  if (request.data.size() < 12) {
    note("-- no MPAK header to answer");
    return;
  }
  Options o;
  bool wrongMan, errorByte;
  {
    std::lock_guard<std::mutex> g(m_);
    o = opt_;
    wrongMan = simroad::takeOne(wrongMan_);
    errorByte = simroad::takeOne(errorByte_);
  }
  // The addressee answers: the two MANs change places.
  Bytes header(request.data.begin() + 3, request.data.begin() + 6);
  header.insert(header.end(), request.data.begin(), request.data.begin() + 3);
  // Zero MANs, as sendData() gives, reuse the swapped addresses of the last request. Any other
  // request becomes the new last one.
  if (std::all_of(request.data.begin(), request.data.begin() + 6, [](std::uint8_t b) { return b == 0; }) &&
      lastMpak_.size() == 6) {
    header.assign(lastMpak_.begin() + 3, lastMpak_.end());
    header.insert(header.end(), lastMpak_.begin(), lastMpak_.begin() + 3);
  } else {
    lastMpak_.assign(request.data.begin(), request.data.begin() + 6);
  }
  // This flips the last byte of the echo's sender MAN.
  if (wrongMan) header[2] ^= 0xFF;
  header.push_back(errorByte ? 1 : 0);
  header.push_back(static_cast<std::uint8_t>(o.headerType));
  header.insert(header.end(), {0, 0, 0});
  // Type 2 stops at 11 header bytes: six MAN bytes, the error byte, the type and three zeros.
  // Other types add a twelfth byte.
  if (o.headerType != 2) header.push_back(0x93);
  const Bytes payload(request.data.begin() + 12, request.data.end());
  const std::size_t pieces = static_cast<std::size_t>(o.pieces);
  // Pieces round up. A payload of 10 in 3 pieces gives 4, 4 and 2 bytes. A payload shorter than
  // the piece count leaves the last pieces empty, but each piece is still sent.
  const std::size_t each = (payload.size() + pieces - 1) / pieces;
  for (std::size_t i = 0; i < pieces; ++i) {
    Frame f{'d', "I" + o.connectionId + (i + 1 < pieces ? ";M" : ""), {}, true};
    if (i == 0) f.data = header;
    const std::size_t from = std::min(payload.size(), i * each);
    const std::size_t to = std::min(payload.size(), from + each);
    f.data.insert(f.data.end(), payload.begin() + static_cast<std::ptrdiff_t>(from),
                  payload.begin() + static_cast<std::ptrdiff_t>(to));
    queueOurs(std::move(f));
  }
}

void Simulator::queueOurs(Frame f) {
  ours_.push_back(std::move(f));
  sendNextOurs();
}

// Parity alternates with each new frame, not with each resend. The silence check keeps frames
// waiting in ours_ until silence ends.
void Simulator::sendNextOurs() {
  bool silent;
  {
    std::lock_guard<std::mutex> g(m_);
    silent = silent_;
  }
  if (out_ || ours_.empty() || silent) return;
  out_ = std::make_unique<Outstanding>();
  out_->frame = std::move(ours_.front());
  ours_.pop_front();
  out_->frame.even = nextEven_;
  nextEven_ = !nextEven_;
  bool bad = false;
  {
    std::lock_guard<std::mutex> g(m_);
    bad = simroad::takeOne(badCrc_);
    if (replyLost_ != 0 && out_->frame.primitive == replyLost_) {
      replyLost_ = 0;
      out_->replyLost = true;
    }
  }
  // wire keeps the correct encoding, so only the first send carries the broken CRC; a resend after
  // a NAK or an ENQ is correct.
  out_->wire = encode(out_->frame);
  if (bad) {
    write(encode(out_->frame, true));
    ++out_->sends;
    out_->deadline = Clock::now() + std::chrono::milliseconds(opt_.ackTimeoutMs);
    note("-> frame " + out_->frame.describe() + " (bad CRC)");
    return;
  }
  transmitOurs("");
}

// Dropping a frame moves straight on to the next one in ours_, so one unanswered frame does not
// block the queue.
void Simulator::transmitOurs(const char* why) {
  if (!out_) return;
  if (out_->sends >= opt_.maxSends) {
    note("-- dropped " + out_->frame.describe());
    out_.reset();
    sendNextOurs();
    return;
  }
  write(out_->wire);
  ++out_->sends;
  out_->deadline = Clock::now() + std::chrono::milliseconds(opt_.ackTimeoutMs);
  note("-> frame " + out_->frame.describe() + (*why != 0 ? std::string(" (") + why + ")" : std::string()));
}

}  // namespace nrsim
