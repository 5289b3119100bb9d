/*
 * Plays a Mobitex modem and its network on the master side of a pseudo-terminal, answering a
 * driver that opens the slave side. open checks the options and opens the terminal, then a single
 * I/O thread runs run(): it executes the lambdas posted by the public actions, feeds every byte
 * read into the Assembler, and handles each finished frame by acknowledging it, answering status
 * requests and MPAKs, or repeating or dropping its own frames. Fault knobs are plain fields set
 * from any thread under m_, and the thread reads them under the same lock. The outgoing queue, the
 * frame in flight and the acknowledgement characters are touched only by the thread. Every frame
 * sent or received, and each fault, is noted in the log that tests wait on.
 */
#include "mtsim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat/simline.h"
#include "simroad/knobs.h"
#include "simroad/modem_line.h"
#include "simroad/pty.h"

namespace mtsim {
namespace {

using Clock = std::chrono::steady_clock;

// Gives two upper-case hex digits of the low byte: 5 gives "05", and 0x1A3 gives "A3".
std::string hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// Gives six upper-case hex digits of the low 24 bits, as used for the MAN in the "F P" answer:
// 0x12D687 gives "12D687".
std::string hex6(std::uint32_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%06X", v & 0xFFFFFF);
  return b;
}

}  // namespace

Simulator::Simulator(int fd, std::string slavePath, const Options& options)
    : fd_(fd), slavePath_(std::move(slavePath)), opt_(options), log_(options.keepLog) {}

// A non-positive time-out or send count is rejected before the terminal is touched, since both
// drive the repeat timer in run. Any later failure also returns null.
std::unique_ptr<Simulator> Simulator::open(const Options& options, std::string* error) {
  if (options.ackTimeoutMs <= 0 || options.maxSends <= 0) {
    if (error) *error = "time-out and send count must be positive";
    return nullptr;
  }
  std::string name;
  const int fd = simroad::openMaster(&name, error);
  if (fd < 0) return nullptr;
  std::unique_ptr<Simulator> sim(new Simulator(fd, name, options));
  // The thread starts last, so run never sees a half-built object; if it fails, the unique_ptr
  // destroys the simulator, which closes the terminal.
  if (!sim->startThread(error)) return nullptr;
  return sim;
}

// line_ is set before the thread starts because setDsr and sendBreak use it directly from the
// caller's thread.
bool Simulator::startThread(std::string* error) {
  line_ = simroad::switchedOnLine(slavePath_);
  return io_.start([this] { run(); }, error);
}

Simulator::~Simulator() {
  // The thread stops first, so run is no longer polling or writing fd_ when closeMaster closes it.
  stop();
  // A vanished modem is this simulator destroyed: its terminal's number
  // stays taken.
  simroad::closeMaster(&fd_, slavePath_);
}

void Simulator::stop() { io_.stop(); }

// Actions go through here so that they touch link state only on the I/O thread, where run takes
// each batch at the top of a pass, in posting order.
void Simulator::post(std::function<void()> fn) { commands_.post(std::move(fn)); }

// ---- settings ----

void Simulator::answerMasc2(Masc2Answer a, int times) {
  // times counts the MASC 2 inits answered with a; once it is used up, handleLong falls back to
  // the answer chosen by opt_.masc2.
  std::lock_guard<std::mutex> g(m_);
  masc2Answer_ = a;
  masc2AnswerTimes_ = times;
}
void Simulator::repeatAckNext(int frames) { simroad::setUnder(m_, repeatAckNext_, frames); }
void Simulator::dashAckNext(int frames) { simroad::setUnder(m_, dashAckNext_, frames); }
void Simulator::setWithholdAcks(bool on) { simroad::setUnder(m_, withholdAcks_, on); }
void Simulator::setIgnorePolls(bool on) { simroad::setUnder(m_, ignorePolls_, on); }
void Simulator::setIgnoreInit(bool on) { simroad::setUnder(m_, ignoreInit_, on); }
void Simulator::setEcho(bool on) { simroad::setUnder(m_, opt_.echo, on); }
void Simulator::setDeliveryReports(bool on) { simroad::setUnder(m_, opt_.deliveryReports, on); }
// Only three bits are kept, because handleMpak shifts the state into the top three bits of MPAK
// byte 6.
void Simulator::setEchoTraffic(int state) { simroad::setUnder(m_, echoTraffic_, state & 7); }
// This is one-shot: handleMpak consumes it on the next MPAK and puts back 'H', the plain delivery
// path. A negative code leaves the code field empty.
void Simulator::reportNext(char kind, int code) {
  std::lock_guard<std::mutex> g(m_);
  reportKind_ = kind;
  reportCode_ = code;
}
// This applies only to MPAKs sent as plain "M" whose byte 7 equals typeByte, and kind replaces
// their delivery report while times lasts.
void Simulator::refuseSystemMpak(std::uint8_t typeByte, char kind, int times) {
  std::lock_guard<std::mutex> g(m_);
  refusedType_ = typeByte;
  refusalKind_ = kind;
  refusals_ = times;
}
void Simulator::loseAckNext(int frames) { simroad::setUnder(m_, loseAckNext_, frames); }
void Simulator::answerMasc1(Masc1Answer a) { simroad::setUnder(m_, masc1Answer_, a); }
void Simulator::setSilent(bool on) {
  {
    // Clearing silentFromSet_ lets an explicit setting override a pending silentFrom trigger. The
    // note is written after the lock is released.
    std::lock_guard<std::mutex> g(m_);
    silent_ = on;
    silentFromSet_ = false;
  }
  note(on ? "-- silent" : "-- alive");
}
void Simulator::silentFrom(const std::string& text) {
  // handleFrame searches each received frame's description for text, so "\"F Z01\"" matches a long
  // frame with that text. The trigger fires once, and the matching frame is already left
  // unanswered.
  std::lock_guard<std::mutex> g(m_);
  silentFrom_ = text;
  silentFromSet_ = true;
}
bool Simulator::silent() const {
  std::lock_guard<std::mutex> g(m_);
  return silent_;
}
// Idle means no unread input, no posted command, and no unsent or half-handled work. busy_ covers
// a frame that has been taken from the terminal but not yet answered.
bool Simulator::idle() const {
  // The terminal before the thread: a read it has just taken shows as the
  // thread at work.
  if (simroad::readable(fd_)) return false;
  return commands_.empty() && !busy_.load();
}

bool Simulator::eightBit() const { return eightBit_.load(); }
bool Simulator::masc2Active() const { return masc2Active_.load(); }

// ---- actions ----

void Simulator::sendStatus(const std::string& text) {
  // Long frames from actions join the same queue as the thread's own answers, so each waits its
  // turn for the driver's acknowledgement.
  post([this, text] { queueLong(text, {}, "\"" + text + "\""); });
}
void Simulator::sendMpak(const Bytes& mpak) {
  post([this, mpak] { queueLong("M", mpak, "MPAK " + std::to_string(mpak.size()) + " bytes"); });
}
void Simulator::sendEmptyM() {
  post([this] { queueLong("M", {}, "MPAK without data"); });
}
void Simulator::sendShort(char type) {
  // Short frames bypass the queue and await no acknowledgement.
  post([this, type] { writeShort(std::string("^") + type + "\r", std::string("short '") + type + "'"); });
}
void Simulator::delayNext(int frames) { simroad::setUnder(m_, delayNext_, frames); }

void Simulator::releaseDelayed() {
  post([this] {
    std::vector<Bytes> frames;
    {
      std::lock_guard<std::mutex> g(m_);
      // Swapping under the lock empties held_ in one step, so from here on writeBytes stops
      // holding new frames just because earlier ones wait.
      frames.swap(held_);
    }
    // Held frames go out in the order they were held, behind anything already in outBuf_.
    for (const Bytes& f : frames) outBuf_.insert(outBuf_.end(), f.begin(), f.end());
    flush();
    note("-- " + std::to_string(frames.size()) + " held frame(s) released");
  });
}

std::size_t Simulator::delayedCount() const {
  std::lock_guard<std::mutex> g(m_);
  return held_.size();
}

void Simulator::sendRaw(const Bytes& bytes) {
  // Raw bytes go straight to writeBytes, with no parity, no queue and no acknowledgement.
  post([this, bytes] {
    writeBytes(bytes);
    note("-> raw " + hex(bytes));
  });
}
void Simulator::sendGarbage() { sendRaw({0x01, 'x', 'y', 0x7F, '\r', '\n', ':', 0xFF, '\r'}); }

void Simulator::sendBroken(Broken kind) {
  post([this, kind] {
    // A harmless text, so that a repeat of the intact frame does nothing.
    const std::string text = "E";
    // The intact frame is built in the form the link uses now: binary in MASC 2, hex otherwise. It
    // becomes lastSent_, so a '?' from the driver brings back a frame that parses.
    Bytes good = masc2Active_ ? binaryFrame(text, {}) : hexFrame('0', text, {});
    Bytes bad = good;
    const char* what = "";
    switch (kind) {
      case Broken::BadCheck:
        // Flips the low bit of the byte before '\r'; in a binary frame that byte is the check
        // itself.
        bad[bad.size() - 2] ^= 0x01;
        if (!masc2Active_) bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
        what = "bad check";
        break;
      case Broken::BadLength:
        // "F F" makes a 12-byte frame with length digits "00C". Bumping the last digit gives
        // "00D", so the declared 13 disagrees with the 12 bytes sent, and 'F' becomes 'E' to stay
        // a hex digit.
        bad = hexFrame('0', "F F", {});
        bad[4] = static_cast<std::uint8_t>(bad[4] == 'F' ? 'E' : bad[4] + 1);
        what = "bad length";
        break;
      case Broken::OddHex: {
        // "M:123": three data digits inside a length that counts them.
        bad = {'^', '0', '0', '0', 'D', 'M', ':', '1', '2', '3'};
        // The check is the XOR of all ten bytes, as hexFrame computes it. The frame is 13 bytes,
        // matching length 0x00D, so the odd digit count is its only fault.
        std::uint8_t x = 0;
        for (auto b : bad) x ^= b;
        const std::string c = hex2(x);
        bad.push_back(static_cast<std::uint8_t>(c[0]));
        bad.push_back(static_cast<std::uint8_t>(c[1]));
        bad.push_back('\r');
        what = "odd hex digits";
        break;
      }
      case Broken::Parity:
        // Flips bit 7 of byte 6 after parity was set, so that byte carries an odd number of ones.
        bad = hexFrame('0', "F F", {});
        addParity(bad);
        bad[6] ^= 0x80;
        what = "parity error";
        break;
      case Broken::CaretMidFrame:
        // The frame is cut to just over half, without its closing '\r', so whatever follows
        // arrives inside it.
        bad.resize(bad.size() / 2 + 1);
        what = "'^' mid-frame";
        break;
    }
    // Binary frames carry no parity. BadCheck and CaretMidFrame are the kinds that stay binary in
    // MASC 2, while the others are always hex frames. Parity is excluded from the second line
    // because it already set its own.
    const bool binary = masc2Active_.load() && (kind == Broken::BadCheck || kind == Broken::CaretMidFrame);
    if (eightBit_ && kind != Broken::Parity && !binary) addParity(bad);
    // In MASC 2 the good frame is binary and stays without parity, as queueLong would send it.
    if (eightBit_ && !masc2Active_) addParity(good);
    // Written directly, not queued, so no acknowledgement is awaited for the broken frame.
    writeBytes(bad);
    lastSent_ = std::make_unique<Outgoing>(Outgoing{good, "\"E\""});
    note(std::string("-> broken frame (") + what + ")");
  });
}

void Simulator::setDsr(bool on) {
  // Acts on the line from the caller's thread rather than through post.
  line_->setDsr(on);
  note(on ? "-- DSR on" : "-- DSR off");
}

void Simulator::sendBreak() {
  line_->injectBreak();
  note("-- break");
}

// ---- the log ----

void Simulator::note(const std::string& line) { log_.add(line); }

std::vector<std::string> Simulator::log() const { return log_.entries(); }

void Simulator::clearLog() { log_.clear(); }

bool Simulator::waitFor(const std::function<bool(const std::vector<std::string>&)>& pred, int timeoutMs) const {
  return log_.waitFor(pred, timeoutMs);
}

std::size_t Simulator::countLines(const std::string& text) const {
  return log_.countIf([&](const std::string& l) { return l.find(text) != std::string::npos; });
}

bool Simulator::waitForLine(const std::string& text, int timeoutMs, std::size_t occurrences) const {
  // Waits until occurrences log lines contain text as a substring, or until timeoutMs runs out.
  return log_.waitForCount([&](const std::string& l) { return l.find(text) != std::string::npos; }, occurrences,
                           timeoutMs);
}

void Simulator::setObserver(std::function<void(const std::string&)> observer) {
  log_.setObserver(std::move(observer));
}

// ---- the thread ----

void Simulator::run() {
  // Every byte read is fed to the assembler in turn, so a frame split across reads still joins up.
  std::uint8_t buf[4096];
  while (!io_.quitting()) {
    // The whole batch is taken at once, and commands posted while it runs wait for the next pass.
    std::deque<std::function<void()>> cmds = commands_.take();
    busy_.store(true);
    for (auto& c : cmds) c();
    flush();
    // Stays busy while written bytes remain unsent, so idle is not reported before the driver
    // could have seen them.
    busy_.store(!outBuf_.empty());

    // With no frame in flight, poll waits without a time-out; otherwise it waits until just past
    // deadline_.
    int timeout = -1;
    if (inFlight_) {
      // duration_cast truncates, so 2.7 ms left gives 2; the added 1 makes it 3, so poll wakes
      // after the deadline rather than just before it.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count() + 1;
      timeout = ms < 0 ? 0 : static_cast<int>(ms);
    }
    // POLLOUT is asked for only while outBuf_ holds bytes that flush could not write, since
    // otherwise poll would return at once.
    const auto ready = io_.wait(fd_, static_cast<short>(POLLIN | (outBuf_.empty() ? 0 : POLLOUT)), timeout);
    if (ready.failed) break;
    // Set before the read: once bytes leave the terminal, busy_ already shows them, which idle
    // relies on.
    busy_.store(true);
    bool hangup = false;
    if (ready.revents & POLLIN) {
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r > 0) {
        // Parity is checked once an init frame told the line kind.
        for (ssize_t i = 0; i < r; ++i) {
          if (auto f = assembler_.push(buf[i], eightBit_.load())) handleFrame(*f);
        }
      } else if (r < 0 && errno == EIO) {
        // A pseudo-terminal master reads EIO once no process holds the slave open, and that is
        // treated as a hang-up.
        hangup = true;
      }
    } else if (ready.revents & (POLLHUP | POLLERR)) {
      hangup = true;
    }
    if (hangup) {
      // A hang-up drops unacknowledged frames, unsent bytes and any half-read frame, so a driver
      // that reopens the slave starts clean. The note is written only when a frame was lost.
      if (inFlight_ || !queue_.empty()) {
        queue_.clear();
        inFlight_.reset();
        note("-- the other side closed the line");
      }
      outBuf_.clear();
      assembler_.reset();
      busy_.store(false);  // nothing to answer with the other side gone
      io_.restAfterHangup();
      continue;
    }
    // A time-out on the frame in flight: the first send counts as 1, so with maxSends 3 the frame
    // is sent once, asked after twice with '^!', then dropped, and the next queued frame goes out.
    if (inFlight_ && Clock::now() >= deadline_) {
      int maxSends;
      {
        std::lock_guard<std::mutex> g(m_);
        maxSends = opt_.maxSends;
      }
      if (sends_ >= maxSends) {
        note("-- dropped " + inFlight_->what + " (no acknowledgement)");
        inFlight_.reset();
        sendNext();
      } else {
        ++sends_;
        // '^!' asks the driver for its acknowledgement character, and onDriverAck then decides
        // whether the frame was taken.
        writeShort("^!\r", "short '!'");
        std::lock_guard<std::mutex> g(m_);
        deadline_ = Clock::now() + std::chrono::milliseconds(opt_.ackTimeoutMs);
      }
    }
  }
}

// Called on each init. '-' for the driver makes its first '0' or '1' count as a change, and
// ourAck_ '1' makes the first acknowledgement sent a '0'.
void Simulator::resetLink() {
  queue_.clear();
  inFlight_.reset();
  lastSent_.reset();
  driverAck_ = '-';
  ourAck_ = '1';
}

void Simulator::handleFrame(const Frame& f) {
  // The settings in force when the frame arrived, read before it is
  // logged: a test that saw the line may change them for the next frame.
  bool ignorePolls, withhold, silent;
  // The same description is logged after "<- " and searched for the silentFrom text.
  const std::string what = f.describe();
  {
    std::lock_guard<std::mutex> g(m_);
    ignorePolls = ignorePolls_;
    withhold = withholdAcks_;
    if (silentFromSet_ && what.find(silentFrom_) != std::string::npos) {
      // The frame that sets off silence is itself not answered.
      silent_ = true;
      silentFromSet_ = false;
    }
    silent = silent_;
  }
  note("<- " + what);
  if (silent) return;
  switch (f.kind) {
    case Frame::Kind::Bad:
      // A bad frame is answered with '^?', asking for it again.
      writeShort("^?\r", "short '?'");
      return;
    case Frame::Kind::Short:
      // '#' is a poll, answered with '&'. '!' asks for the current acknowledgement and gets
      // ourAck_ unchanged. '?' brings the last frame sent again.
      if (f.type == '#' && !ignorePolls) writeShort("^&\r", "short '&'");
      if (f.type == '!' && !withhold)
        writeShort(std::string("^*") + ourAck_ + "\r", std::string("ack '") + ourAck_ + "'");
      if (f.type == '?' && lastSent_) transmit(*lastSent_, " again");
      return;
    case Frame::Kind::Ack:
      onDriverAck(f.ack);
      return;
    case Frame::Kind::Protocol:
      // Protocol frames are logged but not answered.
      return;
    case Frame::Kind::Long:
    case Frame::Kind::Binary:
      handleLong(f);
      return;
  }
}

void Simulator::handleLong(const Frame& f) {
  bool ignoreInit;
  {
    std::lock_guard<std::mutex> g(m_);
    ignoreInit = ignoreInit_;
  }
  // An init is a hex long frame of type '0' whose text starts with "B " for MASC 1 or "2 " for
  // MASC 2.
  const bool masc1Init = f.kind == Frame::Kind::Long && f.type == '0' && f.text.rfind("B ", 0) == 0;
  const bool masc2Init = f.kind == Frame::Kind::Long && f.type == '0' && f.text.rfind("2 ", 0) == 0;
  if (masc1Init || masc2Init) {
    if (ignoreInit) {
      note("-- init ignored");
      return;
    }
    // The parity bit of the init's '^' sets the line kind for all later frames, both for the
    // parity sent and for the parity checked in run.
    eightBit_.store(f.withParity);
    // Cleared before answering, so the answer and its acknowledgement go as hex frames.
    masc2Active_.store(false);
    resetLink();
    if (masc1Init) {
      Masc1Answer a;
      {
        std::lock_guard<std::mutex> g(m_);
        a = masc1Answer_;
      }
      switch (a) {
        case Masc1Answer::AckThenAnswer:
          // If the acknowledgement is withheld, dashed or repeated, the init counts as not taken
          // and no answer follows.
          if (!sendAck()) return;
          queueLong("B 47E,0", {}, "\"B 47E,0\"");
          break;
        case Masc1Answer::AckOnly:
          sendAck();
          break;
        case Masc1Answer::AnswerWithoutAck:
          queueLong("B 47E,0", {}, "\"B 47E,0\"");
          // queueLong has already written the answer, since nothing is in flight after resetLink.
          // Silence starts after it, so later polls go unanswered.
          setSilent(true);
          break;
      }
      return;
    }
    Masc2Answer a;
    {
      std::lock_guard<std::mutex> g(m_);
      a = opt_.masc2 ? Masc2Answer::Parameters : Masc2Answer::PlainAck;
      // An answer set by answerMasc2 replaces the default while its count lasts.
      if (simroad::takeOne(masc2AnswerTimes_)) a = masc2Answer_;
    }
    switch (a) {
      case Masc2Answer::Parameters: {
        // Everything after the parameters goes binary. The parameters themselves go as a hex '%'
        // frame with parity, written directly with no acknowledgement awaited.
        masc2Active_.store(true);
        Bytes p = hexFrame('%', "2 03,338,0,32", {});
        addParity(p);
        writeBytes(p);
        note("-> parameters \"2 03,338,0,32\"");
        break;
      }
      case Masc2Answer::PlainAck:
        sendAck();
        break;
      case Masc2Answer::Protocol:
        writeShort("^~2 \r", "protocol '2 '");
        break;
    }
    return;
  }
  // Every other long frame must be acknowledged first, and a frame not taken is not acted on, so
  // the driver's repeat of it is handled afresh.
  if (!sendAck()) return;
  if (f.text.rfind("F ", 0) == 0) {
    handleStatusRequest(f.text);
  } else if (f.text == "M" || (f.text.size() == 3 && f.text.rfind("M ", 0) == 0)) {
    handleMpak(f.text, f.data);
  }
}

// Returns whether the frame was taken. A withheld acknowledgement wins, then a dash, then a repeat
// of the old character, and each dash or repeat counter drops by one per frame. A lost
// acknowledgement applies only when none of these does. Only a taken frame toggles ourAck_, from
// '1' to '0' to '1'.
bool Simulator::sendAck() {
  int dash, repeat;
  bool withhold, lose = false;
  {
    std::lock_guard<std::mutex> g(m_);
    dash = dashAckNext_;
    repeat = repeatAckNext_;
    withhold = withholdAcks_;
    if (dash > 0)
      --dashAckNext_;
    else if (repeat > 0)
      --repeatAckNext_;
    else if (!withhold)
      lose = simroad::takeOne(loseAckNext_);
  }
  if (withhold) {
    note("-- ack withheld");
    return false;
  }
  if (dash > 0) {
    writeShort("^*-\r", "ack '-'");
    return false;
  }
  if (repeat > 0) {
    writeShort(std::string("^*") + ourAck_ + "\r", std::string("ack '") + ourAck_ + "' again");
    return false;
  }
  ourAck_ = ourAck_ == '0' ? '1' : '0';
  if (lose) {
    // Taken here; the driver learns it when it asks with '!'.
    note(std::string("-- ack '") + ourAck_ + "' lost");
    return true;
  }
  writeShort(std::string("^*") + ourAck_ + "\r", std::string("ack '") + ourAck_ + "'");
  return true;
}

// The options are copied under the lock, so one request is answered from one consistent set even
// if a setter runs meanwhile.
void Simulator::handleStatusRequest(const std::string& text) {
  Options o;
  {
    std::lock_guard<std::mutex> g(m_);
    o = opt_;
  }
  if (text == "F P") {
    // Each answer is queued, so they leave one at a time, each after the driver acknowledges the
    // one before.
    queueLong("F P" + hex6(o.ownMan), {}, "\"F P" + hex6(o.ownMan) + "\"");
    if (!o.qAnswer.empty()) queueLong("F Q" + o.qAnswer, {}, "\"F Q" + o.qAnswer + "\"");
    if (o.coverage) queueLong("F F", {}, "\"F F\"");
    if (o.flexlist) {
      // From the network (MAN 1) to the terminal: a system MPAK of type
      // FLEXLIST.
      Bytes m = {0x00, 0x00, 0x01};
      // The own MAN goes in big-endian: 0x12D687 gives 12 D6 87 as bytes 3 to 5, after the
      // sender's 00 00 01, and the MPAK is 10 bytes in all.
      for (int s = 16; s >= 0; s -= 8) m.push_back(static_cast<std::uint8_t>(o.ownMan >> s));
      m.push_back(0x00);
      m.push_back(0xC0 | 0x11);
      m.push_back(0x00);
      m.push_back(0x00);
      queueLong("M", m, "FLEXLIST");
    }
  } else if (text == "F Z01") {
    queueLong("F Z01,MTSIM RADIO", {}, "\"F Z01,MTSIM RADIO\"");
  } else if (text == "F Z02") {
    queueLong("F Z02,1.0", {}, "\"F Z02,1.0\"");
  } else if (text == "F A02") {
    queueLong("F A02," + hex2(o.signal), {}, "\"F A02," + hex2(o.signal) + "\"");
  } else if (text == "F A03") {
    queueLong("F A03," + hex2(o.battery), {}, "\"F A03," + hex2(o.battery) + "\"");
  } else if (text.rfind("F X01,", 0) == 0) {
    // "F X01," requests are returned unchanged.
    queueLong(text, {}, "\"" + text + "\"");
  } else if (text == "F O") {
    queueLong("F O", {}, "\"F O\"");
  }
}

void Simulator::handleMpak(const std::string& text, const Bytes& mpak) {
  // "M 3" gives item 3. Plain "M" gives 10, which means no item number and keeps the number out of
  // the reports.
  const int item = text.size() == 3 ? text[2] - '0' : 10;
  char kind;
  int code, traffic;
  bool reports, echo;
  {
    std::lock_guard<std::mutex> g(m_);
    kind = reportKind_;
    code = reportCode_;
    reportKind_ = 'H';
    reportCode_ = -1;
    // A refusal applies only when no report was forced and the MPAK came as plain "M" with at
    // least 8 bytes.
    if (item == 10 && kind == 'H' && mpak.size() > 7 && mpak[7] == refusedType_ &&
        simroad::takeOneOrEver(refusals_)) {
      kind = refusalKind_;
    }
    traffic = echoTraffic_;
    reports = opt_.deliveryReports;
    echo = opt_.echo;
  }
  if (kind != 'H') {
    std::string r(1, kind);
    // Kind 'N' with code 5 and item 2 gives "N 05,2"; code -1 gives "R ,2"; with no item, only the
    // letter is sent.
    if (item != 10)
      r += " " + (code >= 0 ? hex2(static_cast<unsigned>(code)) : std::string()) + "," + std::to_string(item);
    queueLong(r, {}, "\"" + r + "\"");
    return;
  }
  // Only MPAKs of at least 12 bytes whose byte 7 has its top two bits clear and its low five bits
  // at 2 or 4 are echoed or returned; others only get reports.
  const bool userData = mpak.size() >= 12 && (mpak[7] >> 6) == 0 && ((mpak[7] & 0x1F) == 2 || (mpak[7] & 0x1F) == 4);
  if (traffic != 0 && userData) {
    // The network could not deliver it: it comes back to the sender in
    // its traffic state, and no delivery report follows.
    Bytes back = mpak;
    // Swaps bytes 0–2 with bytes 3–5, so 12 D6 87 01 86 A0 comes back as 01 86 A0 12 D6 87.
    for (int i = 0; i < 3; ++i) std::swap(back[static_cast<std::size_t>(i)], back[static_cast<std::size_t>(i) + 3]);
    // The traffic state replaces the top three bits of byte 6 and the low five are kept, so state
    // 5 on 0x00 gives 0xA0.
    back[6] = static_cast<std::uint8_t>((back[6] & 0x1F) | (traffic << 5));
    queueLong("M", back, "returned " + std::to_string(back.size()) + " bytes");
    return;
  }
  if (reports) {
    const std::string r = item == 10 ? "F H" : "F H" + std::to_string(item);
    queueLong(r, {}, "\"" + r + "\"");
  }
  if (echo && userData) {
    Bytes back = mpak;
    for (int i = 0; i < 3; ++i) std::swap(back[static_cast<std::size_t>(i)], back[static_cast<std::size_t>(i) + 3]);
    queueLong("M", back, "echo " + std::to_string(back.size()) + " bytes");
  }
}

// The driver's character alternates with each frame it takes. With nothing in flight, the
// character is only remembered.
void Simulator::onDriverAck(char c) {
  if (!inFlight_) {
    driverAck_ = c;
    return;
  }
  // A changed character means the frame in flight was taken, so the next queued frame goes out.
  // The same character means it was not taken.
  if (c != driverAck_) {
    driverAck_ = c;
    inFlight_.reset();
    sendNext();
    return;
  }
  // The driver did not take it: again.
  ++sends_;
  transmit(*inFlight_, " again");
  std::lock_guard<std::mutex> g(m_);
  deadline_ = Clock::now() + std::chrono::milliseconds(opt_.ackTimeoutMs);
}

void Simulator::queueLong(const std::string& text, const Bytes& data, const std::string& what) {
  // The form is fixed at queueing time: binary in MASC 2, otherwise hex with parity on an
  // eight-bit line.
  const bool binary = masc2Active_.load();
  const bool parity = eightBit_.load();
  Outgoing o;
  o.what = what;
  if (binary) {
    // Binary frames go without parity, their start included.
    o.wire = binaryFrame(text, data);
  } else {
    o.wire = hexFrame('0', text, data);
    if (parity) addParity(o.wire);
  }
  queue_.push_back(std::move(o));
  sendNext();
}

// At most one long frame is in flight at a time; sends_ restarts at 1, and the deadline at
// ackTimeoutMs from now.
void Simulator::sendNext() {
  if (inFlight_ || queue_.empty()) return;
  inFlight_ = std::make_unique<Outgoing>(std::move(queue_.front()));
  queue_.pop_front();
  sends_ = 1;
  transmit(*inFlight_, "");
  // The lock guards opt_, which setters may change from other threads.
  std::lock_guard<std::mutex> g(m_);
  deadline_ = Clock::now() + std::chrono::milliseconds(opt_.ackTimeoutMs);
}

void Simulator::transmit(const Outgoing& o, const char* extra) {
  writeBytes(o.wire);
  // A repeat of lastSent_ passes in that same object, so a copy is made only for a different
  // frame.
  if (lastSent_.get() != &o) lastSent_ = std::make_unique<Outgoing>(o);
  note("-> " + o.what + extra);
}

void Simulator::writeShort(const std::string& frame, const std::string& what) {
  Bytes b(frame.begin(), frame.end());
  // Short frames are never binary, so they get parity whenever the line is eight-bit.
  if (eightBit_.load()) addParity(b);
  writeBytes(b);
  note("-> " + what);
}

void Simulator::writeBytes(const Bytes& b) {
  bool held = false;
  {
    std::lock_guard<std::mutex> g(m_);
    // Silence is checked before holding, so a silent modem's frames are neither sent nor held.
    if (silent_) return;  // a hung modem sends nothing
    // A serial line keeps its order: behind a held frame everything waits.
    if (simroad::takeOne(delayNext_) || !held_.empty()) {
      held_.push_back(b);
      held = true;
    }
  }
  if (held) {
    note("-- frame held");
    return;
  }
  outBuf_.insert(outBuf_.end(), b.begin(), b.end());
  flush();
}

// Writes until outBuf_ is empty; a partial write drops just the bytes taken. EINTR retries, and
// EIO means the other side is gone, so the rest is dropped. Any other failure leaves the rest for
// run, which then polls for POLLOUT.
void Simulator::flush() {
  while (!outBuf_.empty()) {
    const ssize_t w = ::write(fd_, outBuf_.data(), outBuf_.size());
    if (w > 0) {
      // written_ counts every byte the terminal has accepted.
      written_.fetch_add(static_cast<std::uint64_t>(w));
      outBuf_.erase(outBuf_.begin(), outBuf_.begin() + w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EIO) outBuf_.clear();
    return;
  }
}

}  // namespace mtsim
