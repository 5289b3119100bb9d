/*
 * Runs the simulated modem on an I/O thread that owns the pseudo-terminal master. The thread polls
 * for received bytes, posted commands and the nearest deadline. Received bytes go through
 * decoder_; good frames are answered with ACK, NAK or WAK (now, or after the answer delay) and
 * then acted on. The modem's own frames go out one at a time from queue_ through out_: resent on
 * NAK, followed by ENQ on an ACK time-out, and dropped after maxSends. Settings and counters
 * shared with callers sit under m_; the decoder, queues and buffers belong to the thread. Thread
 * log entries gather in batch_ and are published after the step's writes.
 */
#include "drsim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat/simline.h"
#include "plat/winconst.h"
#include "simroad/knobs.h"
#include "simroad/modem_line.h"
#include "simroad/pty.h"

namespace drsim {
namespace {

using Clock = std::chrono::steady_clock;

// The answer to a good frame that writes no control byte.
constexpr std::uint8_t kNoReply = 0;

std::string printable(const Bytes& data) {
  std::string s;
  // Bytes outside printable ASCII show as '.', so a log line stays on one line.
  for (auto b : data) s += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
  return s;
}

// The command word of a modem command frame: its text without the
// terminator and line ends a sender may add.
std::string commandWord(const Frame& f) {
  std::string t = f.text();
  while (!t.empty() && (t.back() == '\0' || t.back() == '\r' || t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

}  // namespace

std::string netStatText(const NetStatus& s) {
  char buf[160];
  // Values are masked to one byte, so a quality of 0x1C0 prints as "C0".
  std::snprintf(buf, sizeof buf,
                "MRM:Network Status:\r\nTransmitter Status: %s\r\nCongested: %s\r\nSignal Quality: %02X\r\n"
                "RSSI: %02X\r\n",
                s.transmitterOn ? "ON" : "OFF", s.congested ? "YES" : "NO", s.quality & 0xFF, s.rssi & 0xFF);
  return buf;
}

std::string LogEntry::describe() const {
  auto frameText = [this] {
    std::string s = "'" + std::string(1, frame.letter ? frame.letter : '?') + "' [" + frame.address + "]";
    if (!frame.data.empty()) s += " " + std::to_string(frame.data.size()) + " bytes \"" + printable(frame.data) + "\"";
    return s;
  };
  std::string s;
  switch (kind) {
    case Kind::FrameIn: s = "<- frame " + frameText(); break;
    case Kind::BadFrameIn: s = "<- bad frame " + frameText(); break;
    case Kind::ControlIn: s = "<- " + controlName(byte); break;
    case Kind::JunkIn: s = "<- junk " + hex(bytes); break;
    case Kind::FrameOut: s = "-> frame " + frameText(); break;
    case Kind::ControlOut: s = "-> " + controlName(byte); break;
    case Kind::RawOut: s = "-> raw " + hex(bytes); break;
    case Kind::FrameDropped: s = "-- dropped frame " + frameText(); break;
    case Kind::Line: s = "-- line"; break;
  }
  if (!note.empty()) s += " (" + note + ")";
  return s;
}

// ---- construction and the thread ----

Simulator::Simulator(int masterFd, std::string slavePath, const Options& options)
    : fd_(masterFd), slavePath_(std::move(slavePath)), opt_(options), log_(options.keepLog) {}

// The master is opened here and handed to attach, which owns it from then on and closes it on any
// failure.
std::unique_ptr<Simulator> Simulator::open(const Options& options, std::string* error) {
  std::string name;
  const int fd = simroad::openMaster(&name, error);
  if (fd < 0) return nullptr;
  return attach(fd, options, error);
}

std::unique_ptr<Simulator> Simulator::attach(int masterFd, const Options& options, std::string* error) {
  // Every check failure below goes through fail, so the caller's descriptor is closed on each of
  // them.
  auto fail = [&](std::string why) -> std::unique_ptr<Simulator> {
    if (error) *error = std::move(why);
    if (masterFd >= 0) ::close(masterFd);
    return nullptr;
  };
  if (masterFd < 0) return fail("no master descriptor");
  // The gateway address is checked with the same rules encode uses, so the gateway frames queued
  // later (acknowledgements, echoes, sendData) can be encoded.
  Frame probe{options.gatewayAddress, 's', {}};
  if (std::string p = frameProblem(probe); !p.empty()) return fail("gateway address: " + p);
  if (options.greeting) {
    if (std::string p = frameProblem(options.greetingFrame); !p.empty()) return fail("greeting frame: " + p);
  }
  // These values set the ACK and gap deadlines and the send limit, so each must be above zero.
  if (options.ackTimeoutMs <= 0 || options.gapTimeoutMs <= 0 || options.maxSends <= 0)
    return fail("time-outs and send count must be positive");
  std::string name;
  // fail is not used here, so *error keeps whatever prepareMaster wrote.
  if (!simroad::prepareMaster(masterFd, &name, error)) {
    ::close(masterFd);
    return nullptr;
  }

  std::unique_ptr<Simulator> sim(new Simulator(masterFd, name, options));
  // On failure sim is destroyed, and its destructor stops the thread and closes the master.
  if (!sim->startThread(error)) return nullptr;  // the destructor closes the descriptor
  return sim;
}

bool Simulator::startThread(std::string* error) {
  // A modem that is switched on: DSR, CTS and carrier up.
  line_ = simroad::switchedOnLine(slavePath_);
  return io_.start([this] { run(); }, error);
}

Simulator::~Simulator() {
  stop();
  // The thread is stopped first, so it no longer uses fd_ when the master is closed.
  simroad::closeMaster(&fd_, slavePath_);
}

void Simulator::stop() { io_.stop(); }

void Simulator::post(Command c) { commands_.post(std::move(c)); }

void Simulator::run() {
  lastByte_ = Clock::now();
  std::uint8_t buf[4096];
  while (!io_.quitting()) {
    // All commands posted since the last pass are taken as one batch and carried out in order.
    std::deque<Command> cmds = commands_.take();
    for (auto& c : cmds) {
      switch (c.type) {
        case Command::Type::Raw: {
          writeBytes(c.bytes);
          LogEntry e;
          e.kind = LogEntry::Kind::RawOut;
          e.bytes = std::move(c.bytes);
          note(std::move(e));
          break;
        }
        // A Control command carries its byte as bytes[0], as sendControl builds it.
        case Command::Type::Control: writeControl(c.bytes.at(0)); break;
        case Command::Type::Frame: queueFrame(std::move(c.frame)); break;
        // The thread closes the master, logs, sets vanished_ under m_ and wakes vanish(), then
        // returns. Nothing more is served, and commands posted later are never run.
        case Command::Type::Vanish: {
          simroad::closeMaster(&fd_, slavePath_);
          LogEntry e;
          e.kind = LogEntry::Kind::Line;
          e.note = "vanished";
          note(std::move(e));
          {
            std::lock_guard<std::mutex> g(m_);
            vanished_ = true;
          }
          publish();
          vanishedChanged_.notify_all();
          return;
        }
      }
    }
    // Leaving Silent, or an ACK handled earlier, can let the next queued frame go out here.
    sendNext();  // a change of the answer mode may free our queue
    flush();
    publish();

    // Sleep until bytes, a command or the next deadline.
    auto now = Clock::now();
    // -1 makes the wait unbounded when there is no outstanding frame, no delayed answer and no
    // frame in progress.
    int timeout = -1;
    auto until = [&](Clock::time_point t) {
      // One millisecond is added so poll wakes just after a deadline, not just before it: a
      // deadline 0.4 ms away truncates to 0 and becomes 1.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
      int v = ms < 0 ? 0 : static_cast<int>(ms);
      if (timeout < 0 || v < timeout) timeout = v;
    };
    if (out_) until(out_->deadline);
    if (!delayed_.empty()) until(delayed_.front().due);
    int gapMs;
    {
      std::lock_guard<std::mutex> g(m_);
      gapMs = opt_.gapTimeoutMs;
    }
    // The gap deadline counts only while the decoder is inside a frame or skipping one.
    if (decoder_.busy()) until(lastByte_ + std::chrono::milliseconds(gapMs));

    // POLLOUT is asked for only while output is pending; otherwise a writable master would wake
    // the loop at once on every pass.
    const auto ready = io_.wait(fd_, static_cast<short>(POLLIN | (outBuf_.empty() ? 0 : POLLOUT)), timeout);
    if (ready.failed) break;
    bool hangup = false;
    if (ready.revents & POLLIN) {
      ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r > 0) {
        peerOpen_ = true;
        lastByte_ = Clock::now();
        handleBytes(buf, static_cast<std::size_t>(r));
      } else if (r < 0 && errno == EIO) {
        hangup = true;
      }
    } else if (ready.revents & (POLLHUP | POLLERR)) {
      hangup = true;
    }
    if (hangup) {
      // Only a peer that was seen is reported gone, so a line that stays closed does not log a
      // close on every recheck.
      if (peerOpen_) peerGone();
      publish();
      // Nobody on the other side: wait for a command or the recheck time.
      io_.restAfterHangup();
      continue;
    }
    if (!(ready.revents & (POLLHUP | POLLERR))) peerOpen_ = true;

    now = Clock::now();
    // Delayed answers are given oldest first, once each is due; this can queue frames and send the
    // next one.
    while (!delayed_.empty() && now >= delayed_.front().due) {
      Delayed d = std::move(delayed_.front());
      delayed_.pop_front();
      answerFrame(d.frame, d.reply);
    }
    if (out_ && now >= out_->deadline) onAckTimeout();
    // The last received byte is older than the gap time-out, so a frame in progress is reported
    // broken or skipping ends.
    if (decoder_.busy() && now >= lastByte_ + std::chrono::milliseconds(gapMs)) {
      if (auto d = decoder_.gap()) handleDecoded(std::move(*d));
    }
  }
  publish();
}

// ---- receiving ----

void Simulator::handleBytes(const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (auto d = decoder_.push(data[i])) handleDecoded(std::move(*d));
  }
  // Junk is logged per chunk, not per byte.
  if (!junk_.empty()) {
    LogEntry e;
    e.kind = LogEntry::Kind::JunkIn;
    e.bytes.swap(junk_);
    note(std::move(e));
  }
}

void Simulator::handleDecoded(Decoded d) {
  // A run of junk is logged before the next non-junk result, so the log keeps the order of the
  // wire.
  if (d.kind != Decoded::Kind::Junk && !junk_.empty()) {
    LogEntry e;
    e.kind = LogEntry::Kind::JunkIn;
    e.bytes.swap(junk_);
    note(std::move(e));
  }
  Answer answer;
  {
    std::lock_guard<std::mutex> g(m_);
    answer = answer_;
  }
  switch (d.kind) {
    case Decoded::Kind::Junk: junk_.push_back(d.byte); return;
    case Decoded::Kind::Control: {
      LogEntry e;
      e.kind = LogEntry::Kind::ControlIn;
      e.byte = d.byte;
      note(std::move(e));
      // In Silent mode control bytes are only logged: ACK, NAK and ENQ from the driver are not
      // acted on.
      if (answer == Answer::Silent) return;
      switch (d.byte) {
        case kAck: onAck(); break;
        case kNak: onNak(); break;
        // lastAck_ starts as NAK and is never set to WAK, so an ENQ after a WAK gets the ACK or
        // NAK given before it.
        case kEnq: writeControl(lastAck_); break;  // repeat our last acknowledgement
        default: break;                            // a WAK is the modem's to send, not ours to obey
      }
      return;
    }
    case Decoded::Kind::Bad: {
      LogEntry e;
      e.kind = LogEntry::Kind::BadFrameIn;
      e.frame = std::move(d.frame);
      e.note = std::move(d.reason);
      note(std::move(e));
      if (answer != Answer::Silent) {
        // Stored so that an ENQ that follows is answered with NAK again.
        lastAck_ = kNak;
        writeControl(kNak);
      }
      return;
    }
    case Decoded::Kind::Frame: handleFrame(d.frame); return;
  }
}

void Simulator::handleFrame(const Frame& f) {
  LogEntry e;
  e.kind = LogEntry::Kind::FrameIn;
  e.frame = f;
  note(std::move(e));

  // Checks run in order and the first match wins. Because of the else-if and &&, wakNext_ is
  // consulted only for a 'q' frame that was not NAKed, so with nakNext(1) and wakNext(1) a data
  // frame is NAKed first and its resend gets the WAK.
  std::uint8_t reply = kAck;
  int delayMs;
  {
    std::lock_guard<std::mutex> g(m_);
    delayMs = opt_.answerDelayMs;
    // In Silent mode the frame is logged but neither answered nor acted on.
    if (answer_ == Answer::Silent) return;
    if (simroad::takeOne(nakNext_)) {
      reply = kNak;
    } else if (answer_ == Answer::Nak) {
      reply = kNak;
    } else if (f.letter == 'q' && simroad::takeOne(wakNext_)) {
      reply = kWak;
    } else if (f.address == kModemAddress && !opt_.commandAck) {
      reply = kNoReply;
    }
  }
  if (delayMs > 0) {
    // The reply is chosen now, from the settings at arrival; the frame is copied and acted on only
    // when run finds it due.
    delayed_.push_back(Delayed{f, reply, Clock::now() + std::chrono::milliseconds(delayMs)});
    return;
  }
  answerFrame(f, reply);
}

void Simulator::answerFrame(const Frame& f, std::uint8_t reply) {
  if (reply != kNoReply) {
    // WAK is left out of lastAck_, which only ever holds ACK or NAK.
    if (reply != kWak) lastAck_ = reply;
    writeControl(reply);
  }
  // A WAK takes the frame as an ACK does, and asks the driver to wait.
  if (reply == kNak) return;

  // Frames to the modem's own address are commands and are never treated as data or GO queries.
  if (f.address == kModemAddress) {
    // Addressed to the modem itself: a command, whatever its letter.
    handleModemCommand(f);
  } else if (f.letter == 'q') {
    // A data frame for the network: the gateway takes it.
    bool dack, echo;
    std::string gw;
    {
      std::lock_guard<std::mutex> g(m_);
      dack = opt_.networkAck;
      // A lost acknowledgement is counted only while network acknowledgements are on.
      if (dack && simroad::takeOne(loseNetworkAcks_)) dack = false;
      echo = opt_.echo && !f.data.empty();
      gw = opt_.gatewayAddress;
    }
    // The network acknowledgement is queued before the echo, so the driver sees 'a' first.
    if (dack) queueFrame(Frame{gw, 'a', {}});
    if (echo) queueFrame(Frame{gw, 's', f.data});
  } else if (f.letter == 'l') {
    GoAnswer go;
    {
      std::lock_guard<std::mutex> g(m_);
      go = goAnswer_;
      // A lost answer behaves as Hold for this one query.
      if (simroad::takeOne(loseGoAnswers_)) go = GoAnswer::Hold;
    }
    if (go == GoAnswer::Dack) queueFrame(Frame{kGoAddress, 'a', {}});
    else if (go == GoAnswer::Repeat) queueFrame(Frame{kGoAddress, 'n', {}});
  }
}

void Simulator::handleModemCommand(const Frame& f) {
  // Unknown command words get only the acknowledgement already given; no answer frame is queued.
  const std::string word = commandWord(f);
  std::string answer;
  {
    std::lock_guard<std::mutex> g(m_);
    if (word == "NETSTAT") {
      if (netStatAnswer_) answer = netStatText(opt_.netStatus);
    } else if (word == "ENTX") {
      opt_.netStatus.transmitterOn = true;
      answer = "OK";
    } else if (word == "DISTX") {
      opt_.netStatus.transmitterOn = false;
      answer = "OK";
    }
  }
  // The answer goes out as an 's' frame from the modem's address, such as "OK" for ENTX and DISTX.
  if (!answer.empty()) queueFrame(Frame{kModemAddress, 's', Bytes(answer.begin(), answer.end())});
}

// ---- our own frames: one at a time, each waiting for the driver's ACK ----

void Simulator::onAck() {
  // An ACK that matches no frame of ours is ignored.
  if (!out_) return;  // an ACK for nothing of ours: nothing to do
  out_.reset();
  sendNext();
}

void Simulator::onNak() {
  if (!out_) {
    // The driver's start-up NAK: a modem that was just reached tells it
    // that the radio (re)started.
    bool greet;
    Frame greeting;
    {
      std::lock_guard<std::mutex> g(m_);
      greet = opt_.greeting;
      greeting = opt_.greetingFrame;
    }
    // Once per opening of the line: a NAK later on (say, for garbage) is
    // no start-up.
    if (greet && !greeted_) {
      greeted_ = true;
      queueFrame(std::move(greeting));
    }
    return;
  }
  int maxSends;
  {
    std::lock_guard<std::mutex> g(m_);
    maxSends = opt_.maxSends;
  }
  // sends counts transmissions and ENQs together. With maxSends 3: send (1), NAK, resend (2), NAK,
  // resend (3), NAK, dropped.
  if (out_->sends >= maxSends) {
    dropOutstanding("NAKed too often");
    return;
  }
  transmit("again after NAK");
}

void Simulator::onAckTimeout() {
  int maxSends, ackMs;
  Answer answer;
  {
    std::lock_guard<std::mutex> g(m_);
    maxSends = opt_.maxSends;
    ackMs = opt_.ackTimeoutMs;
    answer = answer_;
  }
  // While Silent the frame is kept and its send count is not raised, so the frame is not dropped
  // during the silence.
  if (answer == Answer::Silent) {
    // Silent: keep the frame, say nothing, look again later.
    out_->deadline = Clock::now() + std::chrono::milliseconds(ackMs);
    return;
  }
  // With maxSends 3: send (1), time-out and ENQ (2), time-out and ENQ (3), time-out and dropped.
  if (out_->sends >= maxSends) {
    dropOutstanding("no ACK");
    return;
  }
  // Ask the driver for its last acknowledgement.
  ++out_->sends;
  out_->deadline = Clock::now() + std::chrono::milliseconds(ackMs);
  writeControl(kEnq);
}

void Simulator::queueFrame(Frame f) {
  queue_.push_back(std::move(f));
  sendNext();
}

void Simulator::sendNext() {
  // Only one frame is outstanding at a time. In Silent mode the queue is held, not dropped.
  if (out_ || queue_.empty()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    if (answer_ == Answer::Silent) return;
  }
  out_ = std::make_unique<Outstanding>();
  out_->frame = std::move(queue_.front());
  queue_.pop_front();
  transmit(nullptr);
}

void Simulator::transmit(const char* why) {
  bool corrupt = false;
  int ackMs;
  {
    std::lock_guard<std::mutex> g(m_);
    ackMs = opt_.ackTimeoutMs;
    corrupt = simroad::takeOne(corruptNext_);
  }
  auto bytes = encode(out_->frame);
  if (!bytes) {  // frames are checked before they are queued
    dropOutstanding("cannot be encoded");
    return;
  }
  // The last byte is the block check; inverting all its bits always makes it differ from the right
  // value.
  if (corrupt) bytes->back() ^= 0xFF;
  writeBytes(*bytes);
  // Each send restarts the ACK deadline, which run's poll then waits on.
  ++out_->sends;
  out_->deadline = Clock::now() + std::chrono::milliseconds(ackMs);
  LogEntry e;
  e.kind = LogEntry::Kind::FrameOut;
  e.frame = out_->frame;
  std::string n = why ? why : "";
  if (corrupt) n += n.empty() ? "corrupted" : ", corrupted";
  e.note = n;
  note(std::move(e));
}

void Simulator::dropOutstanding(const std::string& why) {
  LogEntry e;
  e.kind = LogEntry::Kind::FrameDropped;
  e.frame = std::move(out_->frame);
  e.note = why;
  note(std::move(e));
  out_.reset();
  // Dropping frees the line for the next queued frame.
  sendNext();
}

void Simulator::peerGone() {
  // The driver closed its side: what was in flight is for no one.
  peerOpen_ = false;
  greeted_ = false;
  LogEntry closed;
  closed.kind = LogEntry::Kind::Line;
  closed.note = "the other side closed the line";
  note(std::move(closed));
  outBuf_.clear();
  // A fresh decoder means a half-read frame from the old opening is not joined to bytes from the
  // next.
  decoder_ = Decoder{};
  junk_.clear();
  delayed_.clear();
  lastAck_ = kNak;
  if (out_) dropOutstanding("line closed");
  // Frames still waiting in the queue are logged as dropped, one entry each.
  while (!queue_.empty()) {
    LogEntry e;
    e.kind = LogEntry::Kind::FrameDropped;
    e.frame = std::move(queue_.front());
    e.note = "line closed";
    queue_.pop_front();
    note(std::move(e));
  }
}

// ---- writing ----

void Simulator::writeControl(std::uint8_t b) {
  writeBytes(Bytes{b});
  LogEntry e;
  e.kind = LogEntry::Kind::ControlOut;
  e.byte = b;
  note(std::move(e));
}

void Simulator::writeBytes(const Bytes& b) {
  outBuf_.insert(outBuf_.end(), b.begin(), b.end());
  flush();
}

// Partial writes remove only what was written. EINTR is retried. EIO discards the pending bytes.
// Any other failure keeps them for the POLLOUT wait in run.
void Simulator::flush() {
  while (!outBuf_.empty()) {
    ssize_t w = ::write(fd_, outBuf_.data(), outBuf_.size());
    if (w > 0) {
      outBuf_.erase(outBuf_.begin(), outBuf_.begin() + w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EIO) outBuf_.clear();  // no one on the other side
    return;  // full: poll says when to go on
  }
}

// ---- the log ----

void Simulator::note(LogEntry e) { batch_.push_back(std::move(e)); }

// The batch is added in one call, so the entries of one step appear together, after the step's
// writes were handed to the pseudo-terminal.
void Simulator::publish() {
  std::vector<LogEntry> b;
  b.swap(batch_);
  log_.add(std::move(b));
}

std::vector<LogEntry> Simulator::log() const { return log_.entries(); }

std::vector<Frame> Simulator::framesIn() const {
  std::vector<Frame> out;
  // Returns a copy built from the current entries; entries removed by clearLog are not included.
  for (const auto& e : log_.entries()) {
    if (e.kind == LogEntry::Kind::FrameIn) out.push_back(e.frame);
  }
  return out;
}

std::size_t Simulator::count(LogEntry::Kind k) const {
  return log_.countIf([k](const LogEntry& e) { return e.kind == k; });
}

void Simulator::clearLog() { log_.clear(); }

bool Simulator::waitFor(const std::function<bool(const std::vector<LogEntry>&)>& pred, int timeoutMs) const {
  return log_.waitFor(pred, timeoutMs);
}

bool Simulator::waitForCount(LogEntry::Kind k, std::size_t n, int timeoutMs) const {
  return log_.waitForCount([k](const LogEntry& e) { return e.kind == k; }, n, timeoutMs);
}

void Simulator::setObserver(std::function<void(const LogEntry&)> observer) {
  log_.setObserver(std::move(observer));
}

// ---- behaviours and actions ----

void Simulator::setAnswer(Answer a) {
  simroad::setUnder(m_, answer_, a);
  // The thread is woken because leaving Silent may let a queued frame go out. The other setters do
  // not wake it and take effect when it next wakes.
  io_.wake();
}

// A negative count is stored as 0.
void Simulator::nakNext(int frames) { simroad::setUnder(m_, nakNext_, std::max(frames, 0)); }
void Simulator::wakNext(int frames) { simroad::setUnder(m_, wakNext_, std::max(frames, 0)); }
void Simulator::corruptNext(int sends) { simroad::setUnder(m_, corruptNext_, std::max(sends, 0)); }
void Simulator::setGoAnswer(GoAnswer go) { simroad::setUnder(m_, goAnswer_, go); }
void Simulator::setEcho(bool on) { simroad::setUnder(m_, opt_.echo, on); }
void Simulator::setNetworkAck(bool on) { simroad::setUnder(m_, opt_.networkAck, on); }
void Simulator::setNetStatus(const NetStatus& s) { simroad::setUnder(m_, opt_.netStatus, s); }
void Simulator::setNetStatAnswer(bool on) { simroad::setUnder(m_, netStatAnswer_, on); }
void Simulator::setCommandAck(bool on) { simroad::setUnder(m_, opt_.commandAck, on); }
void Simulator::setAnswerDelay(int ms) { simroad::setUnder(m_, opt_.answerDelayMs, std::max(ms, 0)); }
void Simulator::loseNetworkAcks(int frames) { simroad::setUnder(m_, loseNetworkAcks_, std::max(frames, 0)); }
void Simulator::loseGoAnswers(int queries) { simroad::setUnder(m_, loseGoAnswers_, std::max(queries, 0)); }

bool Simulator::vanish(int timeoutMs) {
  Command c{Command::Type::Vanish, {}, {}};
  post(std::move(c));
  std::unique_lock<std::mutex> l(m_);
  // A negative time-out waits not at all. The result is false when the thread has not closed the
  // master in time.
  return vanishedChanged_.wait_for(l, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                   [&] { return vanished_; });
}

void Simulator::sendWak() { sendControl(kWak); }

// Goes through the frame queue, so it waits behind any outstanding frame and needs the driver's
// ACK like any other.
void Simulator::sendGo() { sendFrame(Frame{kGoAddress, 'a', {}}); }

void Simulator::sendControl(std::uint8_t b) {
  Command c{Command::Type::Control, Bytes{b}, {}};
  post(std::move(c));
}

bool Simulator::sendFrame(const Frame& f) {
  if (!frameProblem(f).empty()) return false;
  post(Command{Command::Type::Frame, {}, f});
  return true;
}

bool Simulator::sendData(const Bytes& data) {
  std::string gw;
  {
    std::lock_guard<std::mutex> g(m_);
    gw = opt_.gatewayAddress;
  }
  return sendFrame(Frame{gw, 's', data});
}

void Simulator::sendRaw(const Bytes& bytes) {
  // An empty byte string is not posted, so no empty RawOut entry is logged.
  if (bytes.empty()) return;
  post(Command{Command::Type::Raw, bytes, {}});
}

void Simulator::sendGarbage() {
  // Neither SOH nor a control byte, and not a frame's tail either.
  sendRaw(Bytes{0x00, 0xFF, 0x7E, 0x80, 0x3F});
}

void Simulator::setDsr(bool on) {
  // Called on the caller's thread; the change goes through line_, not through the I/O thread.
  line_->setDsr(on);
  LogEntry e;
  e.kind = LogEntry::Kind::Line;
  e.note = on ? "DSR on" : "DSR off";
  noteFromCaller(std::move(e));
}

void Simulator::sendBreak() {
  line_->injectBreak();
  LogEntry e;
  e.kind = LogEntry::Kind::Line;
  e.note = "break";
  noteFromCaller(std::move(e));
}

// Added to the log directly because batch_ belongs to the I/O thread. Such an entry can therefore
// appear ahead of thread entries not yet published.
void Simulator::noteFromCaller(LogEntry e) { log_.add(e); }

}  // namespace drsim
