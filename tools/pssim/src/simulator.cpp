/*
 * Runs the modem and the gateway on one I/O thread over the master side of the pseudo-terminal.
 * Each pass of run() applies queued actions, looks for DTR drops, and times connects, escapes,
 * callbacks and rings. It then reads input and passes it to handleBytes, which sends it by mode to
 * the AT command parser or to the Deframer and handleFrame. Setters from other threads write opt_
 * under m_. Actions go through commands_, so every write to the descriptor happens on the I/O
 * thread. Mode, registers and timers belong to that thread; other threads read online_ and the
 * log.
 */
#include "pssim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat/clock.h"
#include "plat/simline.h"
#include "simroad/knobs.h"
#include "simroad/modem_line.h"
#include "simroad/pty.h"
#include "simroad/waits.h"

namespace pssim {
namespace {

// Time-based work (connect delay, guard times, rings, DTR drops) is looked
// at this often.
constexpr int kTickMs = 20;

// Uppercases ASCII letters only and passes other bytes through, so commands match in either case.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

Simulator::Simulator(int fd, std::string slave, const Options& o)
    : fd_(fd), slavePath_(std::move(slave)), opt_(o), log_(o.keepLog) {
  echo_ = o.echo;
  // S7 and S12 start at 50; every other register reads 0 through ATSn? until it is set.
  s_[7] = 50;
  // S12 sets the guard time, counted in units of 20 ms on the platform clock, so 50 gives 1000 ms.
  s_[12] = o.s12;
}

std::unique_ptr<Simulator> Simulator::open(const Options& options, std::string* error) {
  std::string name;
  // openMaster fills error; a negative descriptor means no simulator is made.
  const int fd = simroad::openMaster(&name, error);
  if (fd < 0) return nullptr;
  std::unique_ptr<Simulator> sim(new Simulator(fd, name, options));
  // The slave side is held open for the simulator's life, and then for the
  // process's (see simroad/pty.h), so that the terminal's number is not given
  // to a new one once the modem vanished while someone may still go by the
  // path.
  sim->holdFd_ = simroad::openSlave(fd, name);
  // Returning here destroys sim, and its destructor closes the master side.
  if (sim->holdFd_ < 0) {
    if (error) *error = simroad::errnoText("slave side");
    return nullptr;
  }
  // A modem that is switched on and on hook: no carrier.
  sim->line_ = simroad::switchedOnLine(sim->slavePath_, false);
  // Drops counted before the thread starts are treated as already seen, so checkDtr does not hang
  // up on them.
  sim->dtrDropsSeen_ = sim->line_->dtrDrops();
  // The thread holds a raw pointer; the destructor stops it before the members it uses are
  // destroyed.
  if (!sim->io_.start([s = sim.get()] { s->run(); }, error)) return nullptr;
  return sim;
}

Simulator::~Simulator() {
  stop();
  // The slave descriptor is handed to keepNumber instead of being closed, as the comment in open
  // describes.
  simroad::keepNumber(holdFd_);
  if (fd_ >= 0) ::close(fd_);
}

void Simulator::stop() { io_.stop(); }

void Simulator::post(Command c) { commands_.post(std::move(c)); }

// ---- settings and actions ----

#define PSSIM_SETTER(name, field, type) \
  void Simulator::name(type v) { simroad::setUnder(m_, opt_.field, v); }
// Each setter stores the value under m_. The I/O thread copies the field under the same lock when
// it next needs it, so a change applies from the next event it handles.
PSSIM_SETTER(setDialResult, dialResult, DialResult)
PSSIM_SETTER(setConnectDelay, connectDelayMs, int)
PSSIM_SETTER(setIgnoreDtr, ignoreDtr, bool)
PSSIM_SETTER(setIgnoreEscape, ignoreEscape, bool)
PSSIM_SETTER(setEchoAddress, echoAddress, bool)
PSSIM_SETTER(setEchoData, echoData, bool)
PSSIM_SETTER(setWrongAddress, wrongAddress, bool)
PSSIM_SETTER(setCallbackDelay, callbackDelayMs, int)
PSSIM_SETTER(setHangUpOnTerminate, hangUpOnTerminate, bool)
PSSIM_SETTER(setQuietHangUp, quietHangUp, bool)
PSSIM_SETTER(setAnswerTerminate, answerTerminate, bool)
PSSIM_SETTER(setModemLines, modemLines, bool)
PSSIM_SETTER(setFailHangup, failHangup, bool)
PSSIM_SETTER(setSilent, silent, bool)
#undef PSSIM_SETTER

void Simulator::setGuard(int fiftieths) { post({Command::Type::Guard, {}, fiftieths}); }

void Simulator::vanish() {
  // The thread is stopped first, so nothing reads or writes fd_ while it is closed. After this,
  // waitIdle and waitTaken look at vanished_ instead of the descriptor.
  stop();
  {
    std::lock_guard<std::mutex> g(m_);
    online_ = false;
  }
  vanished_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  note({LogEntry::Kind::Line, "vanished", {}});
}

// Every action is only queued; run() carries the actions out on the I/O thread in the order they
// were posted.
void Simulator::ring(int times) { post({Command::Type::Ring, {}, times}); }
void Simulator::sendTerminate() { sendBody({0xFF, kTypeTerminate}); }
void Simulator::sendData(const Bytes& payload) {
  Bytes body{0xFF, kTypeData};
  body.insert(body.end(), payload.begin(), payload.end());
  sendBody(body);
}
void Simulator::sendBody(const Bytes& body) { post({Command::Type::Body, body, 0}); }
void Simulator::sendBadFcs(const Bytes& payload) {
  Bytes all{0xFF, kTypeData};
  all.insert(all.end(), payload.begin(), payload.end());
  // XOR with 0x0101 flips one bit in each FCS byte, so the check at the far end fails while the
  // stuffing stays correct.
  std::uint16_t fcs = static_cast<std::uint16_t>(~fcs16(0xFFFF, all.data(), all.size()) ^ 0x0101);
  all.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  all.push_back(static_cast<std::uint8_t>(fcs >> 8));
  sendRaw(stuffed(all));
}
// A flag, the start of a body, then 7D directly before the closing flag, which a Deframer reports
// as an escaped flag.
void Simulator::sendEscapedFlag() { sendRaw({kFlag, 0xFF, kTypeData, 0x41, kEscape, kFlag}); }
void Simulator::sendOverlong() {
  // The payload is 100 bytes over kMaxFrame, so the receiver's length limit trips even though the
  // FCS is correct.
  Bytes payload(kMaxFrame + 100, 0x55);
  Bytes body{0xFF, kTypeData};
  body.insert(body.end(), payload.begin(), payload.end());
  sendRaw(frame(body));
}
// The bytes end with a flag, so a receiver treats everything before it as a frame.
void Simulator::sendGarbage() { sendRaw({0x01, 0x02, 'g', 'a', 'r', 'b', 'a', 'g', 'e', 0x7E}); }
void Simulator::sendRaw(const Bytes& bytes) { post({Command::Type::Raw, bytes, 0}); }
void Simulator::dropCarrier() { post({Command::Type::DropCarrier, {}, 0}); }

bool Simulator::online() const {
  std::lock_guard<std::mutex> g(m_);
  return online_;
}

// ---- the log ----

std::string LogEntry::describe() const {
  // The arrows give the direction: <- from the client, -> from the simulator, -- for an event on
  // the line.
  switch (kind) {
    case Kind::Command: return "<- " + text;
    case Kind::Result: return "-> " + text;
    case Kind::FrameIn: return "<- frame " + hex(bytes);
    case Kind::BadFrameIn: return "<- bad frame (" + text + ") " + hex(bytes);
    case Kind::FrameOut: return "-> frame " + hex(bytes);
    case Kind::RawOut: return "-> raw " + hex(bytes);
    case Kind::Line: return "-- " + text;
  }
  return {};
}

void Simulator::note(LogEntry e) { log_.add(e); }

std::vector<LogEntry> Simulator::log() const { return log_.entries(); }

std::vector<Bytes> Simulator::framesIn() const {
  std::vector<Bytes> out;
  for (const auto& e : log_.entries()) {
    if (e.kind == LogEntry::Kind::FrameIn) out.push_back(e.bytes);
  }
  return out;
}

std::vector<std::string> Simulator::commands() const {
  std::vector<std::string> out;
  for (const auto& e : log_.entries()) {
    if (e.kind == LogEntry::Kind::Command) out.push_back(e.text);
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

bool Simulator::waitIdle(int timeoutMs) {
  // Once the modem has vanished there is no descriptor to wait on, so idle is reported at once.
  if (vanished_) return true;  // nothing left to answer
  return simroad::pollUntil(
      [&] {
        bool idle;
        {
          std::lock_guard<std::mutex> g(m_);
          // Per the header, the thread resting on fd_ plus an empty queue means every byte written
          // so far has been answered. Both are read under m_.
          idle = io_.restingOn(fd_) && commands_.empty();
        }
        // A DTR drop wakes no poll: it is looked at between waits.
        if (line_->dtrDrops() != dtrDropsSeen_.load()) {
          idle = false;
          // Waking the thread makes run() reach checkDtr now instead of after its tick.
          io_.wake();
        }
        return idle;
      },
      timeoutMs);
}

bool Simulator::waitTaken(int timeoutMs) const {
  if (vanished_) return false;
  pollfd peer{fd_, POLLIN, 0};
  // The zero-timeout poll only samples the descriptor. POLLHUP on the master side means there is
  // nobody to drain it, so false is returned at once instead of waiting out the time-out.
  if (::poll(&peer, 1, 0) < 0 || (peer.revents & POLLHUP) != 0) return false;  // no one there to take anything
  return simroad::waitDrained(slavePath_, timeoutMs);
}

bool Simulator::waitForCount(LogEntry::Kind k, std::size_t n, int timeoutMs) const {
  return log_.waitForCount([k](const LogEntry& e) { return e.kind == k; }, n, timeoutMs);
}

void Simulator::setObserver(std::function<void(const LogEntry&)> observer) {
  log_.setObserver(std::move(observer));
}

// ---- the I/O thread ----

void Simulator::writeBytes(const Bytes& b) {
  std::size_t off = 0;
  // Writing retries for at most two seconds, polling every 10 ms. When the peer never reads, the
  // rest is lost and the I/O thread does not block.
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (off < b.size()) {
    ssize_t r = ::write(fd_, b.data() + off, b.size() - off);
    if (r > 0) {
      off += static_cast<std::size_t>(r);
      continue;
    }
    // Any other error drops the rest silently; EAGAIN and EINTR go on to the deadline check and
    // the poll.
    if (r < 0 && errno != EAGAIN && errno != EINTR) return;
    if (Clock::now() > end) return;  // nobody reads: the rest is lost, as on a line
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
}

void Simulator::resultText(const std::string& text) {
  // ATQ1 suppresses every result, including OK, but the command still takes effect.
  if (quiet_) return;
  // In verbose mode (ATV1) the word has CR LF on both sides; numeric results end with a single CR,
  // e.g. "\r\nOK\r\n" versus "0\r".
  std::string s = verbose_ ? "\r\n" + text + "\r\n" : text + "\r";
  writeBytes(Bytes(s.begin(), s.end()));
  note({LogEntry::Kind::Result, text, {}});
}

void Simulator::result(const char* word, int code) {
  // code is the numeric form, sent only under ATV0.
  resultText(verbose_ ? std::string(word) : std::to_string(code));
}

void Simulator::sendFrameBody(const Bytes& body) {
  writeBytes(frame(body));
  note({LogEntry::Kind::FrameOut, {}, body});
}

void Simulator::setCarrier(bool on) {
  bool lines;
  {
    std::lock_guard<std::mutex> g(m_);
    lines = opt_.modemLines;
  }
  // With modemLines off, carrier is never raised on the line, but turning it off still happens.
  // The log notes both cases either way.
  if (lines || !on) line_->setCarrier(on);
  note({LogEntry::Kind::Line, on ? "carrier on" : "carrier off", {}});
}

void Simulator::startConnect(bool incoming) {
  int delay;
  {
    std::lock_guard<std::mutex> g(m_);
    delay = opt_.connectDelayMs;
  }
  incoming_ = incoming;
  // Starting a call cancels any pending rings and any armed callback.
  ringsLeft_ = 0;
  callbackPending_ = false;
  mode_ = Mode::Dialing;
  // run() calls finishConnect once this deadline passes; a delay of 0 still waits for the next
  // pass of the loop.
  connectDue_ = Clock::now() + std::chrono::milliseconds(delay);
}

void Simulator::finishConnect() {
  DialResult r;
  std::uint32_t speed;
  {
    std::lock_guard<std::mutex> g(m_);
    // An answered call (ATA) always connects; the dial result set by the test applies only to ATD.
    r = incoming_ ? DialResult::Connect : opt_.dialResult;
    speed = opt_.connectSpeed;
  }
  // Set before the switch, so every failure result leaves the modem back in command mode.
  mode_ = Mode::Command;
  switch (r) {
    case DialResult::Connect:
      setCarrier(true);
      {
        std::lock_guard<std::mutex> g(m_);
        online_ = true;
      }
      mode_ = Mode::Online;
      // A fresh Deframer, so bytes left over from an earlier call cannot join the first frame.
      deframer_ = Deframer();
      plusCount_ = 0;
      resultText(verbose_ ? "CONNECT " + std::to_string(speed) : "1");
      break;
    case DialResult::Busy: result("BUSY", 7); break;
    case DialResult::NoDialTone: result("NO DIALTONE", 6); break;
    case DialResult::NoDialToneSpaced: result("NO DIAL TONE", 6); break;
    case DialResult::NoAnswer: result("NO ANSWER", 8); break;
    case DialResult::NoCarrier: result("NO CARRIER", 3); break;
    case DialResult::Error: result("ERROR", 4); break;
    case DialResult::Silent: mode_ = Mode::Dialing; break;  // never reached: see run()
  }
}

void Simulator::hangUp(bool sayNoCarrier) {
  // Escaped counts as up, because the call still exists after +++.
  const bool wasUp = mode_ == Mode::Online || mode_ == Mode::Escaped;
  mode_ = Mode::Command;
  plusCount_ = 0;
  {
    std::lock_guard<std::mutex> g(m_);
    online_ = false;
  }
  // A call that was up always gets carrier off; otherwise the line's modem status decides whether
  // carrier is turned off.
  if ((line_->modemStatus() & 0x0080) || wasUp) setCarrier(false);
  if (sayNoCarrier) result("NO CARRIER", 3);
  int cb;
  {
    std::lock_guard<std::mutex> g(m_);
    cb = opt_.callbackDelayMs;
  }
  // A callback is armed only after a call that was up, and only when cb is 0 or more. run() turns
  // it into 20 rings once it is due and the modem is in command mode.
  if (wasUp && cb >= 0) {
    callbackPending_ = true;
    callbackDue_ = Clock::now() + std::chrono::milliseconds(cb);
  }
}

void Simulator::runCommandLine(const std::string& raw) {
  std::string line;
  // Spaces are dropped for parsing but the log keeps the line as received, e.g. "AT D T 5550100"
  // parses as ATDT5550100.
  for (char c : raw) {
    if (c != ' ') line.push_back(c);
  }
  note({LogEntry::Kind::Command, raw, {}});
  // A line that does not start with AT is logged and gets no result at all.
  if (line.size() < 2 || upper(line[0]) != 'A' || upper(line[1]) != 'T') return;
  std::size_t i = 2;
  // Reads the digits at i, clamped to 255 so the value can index s_; no digits give 0.
  auto number = [&]() {
    int v = 0;
    bool any = false;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      v = v * 10 + (line[i++] - '0');
      if (v > 255) v = 255;
      any = true;
    }
    return any ? v : 0;
  };
  while (i < line.size()) {
    const char c = upper(line[i++]);
    switch (c) {
      // Each letter takes its own number, so ATE0V1 turns echo off and verbose on, then answers
      // one OK.
      case 'E': echo_ = number() != 0; break;
      case 'V': verbose_ = number() != 0; break;
      case 'Q': quiet_ = number() != 0; break;
      // These are accepted and ignored together with their numbers.
      case 'L': case 'M': case 'X': number(); break;
      case 'Z':
        number();
        echo_ = true;
        verbose_ = true;
        quiet_ = false;
        break;
      case '&': {
        if (i >= line.size()) return result("ERROR", 4);
        const char f = upper(line[i++]);
        if (f == 'F') {
          echo_ = true;
          verbose_ = true;
          quiet_ = false;
        } else if (f != 'C' && f != 'D' && f != 'K') {
          return result("ERROR", 4);
        }
        number();
        break;
      }
      case 'S': {
        int reg = number();
        if (i < line.size() && line[i] == '?') {
          ++i;
          char buf[8];
          // ATS12? answers with three digits, e.g. "050", as its own result before the final OK.
          std::snprintf(buf, sizeof buf, "%03d", s_[reg]);
          resultText(buf);
        } else if (i < line.size() && line[i] == '=') {
          ++i;
          s_[reg] = number();
        } else {
          // An S followed by neither ? nor = is an error, so ATS12 alone answers ERROR.
          return result("ERROR", 4);
        }
        break;
      }
      case 'H': {
        number();
        bool fail;
        {
          std::lock_guard<std::mutex> g(m_);
          fail = opt_.failHangup;
        }
        // With failHangup, ATH during a call answers ERROR and the call stays up.
        if (fail && (mode_ == Mode::Escaped || mode_ == Mode::Online)) return result("ERROR", 4);
        // This hang-up sends no NO CARRIER, only the final OK. In command mode ATH just answers
        // OK.
        if (mode_ == Mode::Escaped || mode_ == Mode::Online) hangUp(false);
        break;
      }
      case 'O':
        number();
        // ATO works only after an escape; otherwise it answers NO CARRIER, because there is no
        // call to return to.
        if (mode_ != Mode::Escaped) return result("NO CARRIER", 3);
        mode_ = Mode::Online;
        resultText(verbose_ ? "CONNECT " + std::to_string(opt_.connectSpeed) : "1");
        return;
      case 'A':
        // A and D return without OK, because finishConnect gives the result later. Anything after
        // them on the line is not parsed.
        if (mode_ != Mode::Command) return result("ERROR", 4);
        startConnect(true);
        return;
      case 'D': {
        if (mode_ != Mode::Command) return result("ERROR", 4);
        // One T or P is skipped. The dial string that follows must not be empty, but its digits
        // are only logged.
        if (i < line.size() && (upper(line[i]) == 'T' || upper(line[i]) == 'P')) ++i;
        if (i >= line.size()) return result("ERROR", 4);
        startConnect(false);
        return;
      }
      default: return result("ERROR", 4);
    }
  }
  // Reached only when every letter parsed; any error returns early with ERROR alone.
  result("OK", 0);
}

void Simulator::handleCommandByte(std::uint8_t b) {
  // Echo includes the CR and backspaces, byte for byte as typed.
  if (echo_) writeBytes({b});
  if (b == '\r') {
    // A moved-from string is in an unspecified state, hence the clear.
    std::string line = std::move(cmdLine_);
    cmdLine_.clear();
    if (!line.empty()) runCommandLine(line);
    return;
  }
  if (b == '\n') return;
  // Backspace (8) removes the last character when there is one.
  if (b == 8 && !cmdLine_.empty()) {
    cmdLine_.pop_back();
    return;
  }
  // Lines are capped at 256 characters; further bytes are dropped until the CR.
  if (cmdLine_.size() < 256) cmdLine_.push_back(static_cast<char>(b));
}

void Simulator::handleFrame(const Deframer::Out& f) {
  if (!f.good) {
    note({LogEntry::Kind::BadFrameIn, f.why, f.body});
    return;
  }
  note({LogEntry::Kind::FrameIn, {}, f.body});
  // A body that does not start with FF is logged but gets no response.
  if (f.body.size() < 2 || f.body[0] != 0xFF) return;
  bool echoAddress, echoData, wrong, endOnTerminate, quiet, answer;
  {
    std::lock_guard<std::mutex> g(m_);
    echoAddress = opt_.echoAddress;
    echoData = opt_.echoData;
    wrong = opt_.wrongAddress;
    endOnTerminate = opt_.hangUpOnTerminate;
    quiet = opt_.quietHangUp;
    answer = opt_.answerTerminate;
  }
  const std::uint8_t type = f.body[1];
  // A terminate is acted on only while online, so after +++ it is only logged.
  if (type == kTypeTerminate) {
    // The session is over; a gateway that says so drops the line.
    if (answer && mode_ == Mode::Online) sendFrameBody({0xFF, kTypeTerminate});
    if (endOnTerminate && mode_ == Mode::Online) hangUp(!quiet);
    return;
  }
  Bytes payload;
  if (type == kTypeData) {
    payload.assign(f.body.begin() + 2, f.body.end());
  } else if (type == kTypeAddrCallback || type == kTypeAddrNoCallback) {
    // An address frame shorter than FF, the type and 14 address bytes is dropped with no echo.
    if (f.body.size() < 2 + kAddressSize) return;
    if (echoAddress) {
      // The echo always uses type DF, whichever address type came in.
      Bytes echo{0xFF, kTypeAddrCallback};
      echo.insert(echo.end(), f.body.begin() + 2, f.body.begin() + 2 + kAddressSize);
      // wrongAddress flips the low bit of the last address byte.
      if (wrong) echo.back() ^= 0x01;
      sendFrameBody(echo);
    }
    payload.assign(f.body.begin() + 2 + kAddressSize, f.body.end());
  } else {
    return;
  }
  // Data that follows an address goes back as a separate data frame, after the address echo.
  if (echoData && !payload.empty()) {
    Bytes body{0xFF, kTypeData};
    body.insert(body.end(), payload.begin(), payload.end());
    sendFrameBody(body);
  }
}

void Simulator::handleBytes(const std::uint8_t* d, std::size_t n) {
  const auto now = Clock::now();
  // Bytes that arrive while dialing end the dial; they are not parsed as commands, not even a CR.
  if (mode_ == Mode::Dialing) {
    // Any character aborts a dial in progress.
    mode_ = Mode::Command;
    result("NO CARRIER", 3);
    lastRx_ = now;
    return;
  }
  if (mode_ == Mode::Command || mode_ == Mode::Escaped) {
    // A frame's flag where commands are expected: data taken for commands.
    if (std::memchr(d, kFlag, n)) note({LogEntry::Kind::Line, "frame in command mode", {}});
    for (std::size_t i = 0; i < n; ++i) handleCommandByte(d[i]);
    lastRx_ = now;
    return;
  }
  // Online: frames for the gateway; a command line here is the client
  // taking data mode for command mode.
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (upper(static_cast<char>(d[i])) == 'A' && upper(static_cast<char>(d[i + 1])) == 'T') {
      std::size_t j = i + 2;
      while (j < n && d[j] >= 0x20 && d[j] < 0x7F) ++j;
      if (j < n && d[j] == '\r') {
        note({LogEntry::Kind::Line, "command in data mode", {}});
        break;
      }
    }
  }
  // Watch for the escape.
  bool ignoreEscape;
  bool guardTime;
  {
    std::lock_guard<std::mutex> g(m_);
    ignoreEscape = opt_.ignoreEscape;
    guardTime = opt_.guardTime;
  }
  // Guard times run on the platform clock, the one a test may drive by hand, while the other
  // timers run on steady_clock.
  const std::uint64_t tick = plat::tickCount64();
  if (!ignoreEscape) {
    if (!guardTime) {
      // Without guard times the escape is a chunk ending in "+++": on a busy
      // machine one read can also take what was written just before it.
      if (n >= 3 && d[n - 3] == '+' && d[n - 2] == '+' && d[n - 1] == '+') {
        mode_ = Mode::Escaped;
        note({LogEntry::Kind::Line, "escape", {}});
        result("OK", 0);
        lastRx_ = now;
        lastRxTick_ = tick;
        return;
      }
    } else {
      // S12 is in fiftieths of a second, so it is converted to milliseconds: 50 gives 1000 ms.
      const std::uint64_t guard = static_cast<std::uint64_t>(s_[12]) * 20;
      for (std::size_t i = 0; i < n; ++i) {
        const bool quietBefore = tick - lastRxTick_ > guard;
        // The first + must open a read that follows a quiet guard period; the next ones may come
        // in this read or later ones. Any other byte, or a fourth +, resets the count to 0.
        if (d[i] == '+' && (plusCount_ > 0 || (i == 0 && quietBefore)) && plusCount_ < 3) {
          // The trailing guard is checked in run(): any byte after the third + resets plusCount_,
          // so the escape needs S12 time of silence.
          if (++plusCount_ == 3) plusDoneTick_ = tick;
        } else {
          plusCount_ = 0;
        }
      }
    }
  }
  lastRxTick_ = tick;
  lastRx_ = now;
  std::vector<Deframer::Out> frames;
  // In guard-time mode the + bytes are also fed to the deframer as data.
  deframer_.feed(d, n, frames);
  for (const auto& f : frames) handleFrame(f);
}

// DTR drops, however short, since the last look.
void Simulator::checkDtr() {
  const int drops = line_->dtrDrops();
  // Counting drops instead of sampling DTR catches a drop shorter than one tick.
  if (drops == dtrDropsSeen_.load()) return;
  dtrDropsSeen_ = drops;
  note({LogEntry::Kind::Line, "dtr drop", {}});
  bool ignore;
  {
    std::lock_guard<std::mutex> g(m_);
    // failHangup also makes DTR be ignored; the drop is still logged above.
    ignore = opt_.ignoreDtr || opt_.failHangup;
  }
  if (!ignore && (mode_ == Mode::Online || mode_ == Mode::Escaped)) hangUp(true);
  // A drop while dialing ends the dial with NO CARRIER. hangUp above has already set command mode,
  // so only one of the two branches runs.
  if (!ignore && mode_ == Mode::Dialing) {
    mode_ = Mode::Command;
    result("NO CARRIER", 3);
  }
}

void Simulator::run() {
  lastRx_ = Clock::now();
  std::uint8_t buf[4096];
  bool ringOn = false;
  Clock::time_point ringOff;
  while (!io_.quitting()) {
    // Actions posted while silent are taken here and discarded by the continue below, not kept for
    // later.
    std::deque<Command> cmds = commands_.take();
    bool silent;
    {
      std::lock_guard<std::mutex> g(m_);
      silent = opt_.silent;
    }
    if (silent) {
      // Deaf and dumb: what comes in is read and dropped, nothing is done.
      dtrDropsSeen_ = line_->dtrDrops();
      const auto ready = io_.wait(fd_, POLLIN, kTickMs);
      if (ready.failed) break;
      if (ready.revents & POLLIN) {
        [[maybe_unused]] ssize_t got = ::read(fd_, buf, sizeof buf);
      } else if (ready.revents & (POLLHUP | POLLERR)) {
        // Nobody has the slave open; the thread rests instead of spinning on POLLHUP.
        io_.restAfterHangup();
      }
      continue;
    }
    for (auto& c : cmds) {
      switch (c.type) {
        case Command::Type::Ring:
          ringsLeft_ = c.count;
          nextRing_ = Clock::now();
          break;
        case Command::Type::Body: sendFrameBody(c.bytes); break;
        case Command::Type::Raw:
          writeBytes(c.bytes);
          note({LogEntry::Kind::RawOut, {}, c.bytes});
          break;
        case Command::Type::DropCarrier:
          if (mode_ == Mode::Online || mode_ == Mode::Escaped) {
            bool quiet;
            {
              std::lock_guard<std::mutex> g(m_);
              quiet = opt_.quietHangUp;
            }
            hangUp(!quiet);
          }
          break;
        case Command::Type::Guard:
          // s_ belongs to the I/O thread, so the guard is set here; from then on guardTime stays
          // on.
          s_[12] = c.count;
          {
            std::lock_guard<std::mutex> g(m_);
            opt_.guardTime = true;
          }
          break;
      }
    }
    const auto now = Clock::now();
    checkDtr();
    if (mode_ == Mode::Dialing && now >= connectDue_) {
      bool silent;
      {
        std::lock_guard<std::mutex> g(m_);
        // A silent dial stays in Dialing with no result until a byte or a DTR drop ends it.
        silent = !incoming_ && opt_.dialResult == DialResult::Silent;
      }
      if (!silent) finishConnect();
    }
    if (mode_ == Mode::Online && plusCount_ == 3 &&
        plat::tickCount64() - plusDoneTick_ > static_cast<std::uint64_t>(s_[12]) * 20) {
      plusCount_ = 0;
      mode_ = Mode::Escaped;
      note({LogEntry::Kind::Line, "escape", {}});
      result("OK", 0);
    }
    if (callbackPending_ && mode_ == Mode::Command && now >= callbackDue_) {
      callbackPending_ = false;
      // A callback is 20 rings; rings stop when the modem leaves command mode, e.g. after ATA.
      ringsLeft_ = 20;
      nextRing_ = now;
    }
    if (ringOn && now >= ringOff) {
      line_->setRing(false);
      ringOn = false;
    }
    if (ringsLeft_ > 0 && mode_ == Mode::Command && now >= nextRing_) {
      --ringsLeft_;
      int interval;
      {
        std::lock_guard<std::mutex> g(m_);
        interval = opt_.ringIntervalMs;
      }
      nextRing_ = now + std::chrono::milliseconds(interval);
      line_->setRing(true);
      ringOn = true;
      // The ring indicator is on for half of each interval, so 200 ms gives 100 ms on.
      ringOff = now + std::chrono::milliseconds(interval / 2);
      note({LogEntry::Kind::Line, "ring", {}});
      resultText("RING");
    }

    // Waits at most kTickMs, so the timers above are checked about every 20 ms.
    const auto ready = io_.wait(fd_, POLLIN, kTickMs);
    if (ready.failed) break;
    if (ready.revents & POLLIN) {
      ssize_t got = ::read(fd_, buf, sizeof buf);
      // A read of zero bytes or an error is ignored, and the loop polls again.
      if (got > 0) handleBytes(buf, static_cast<std::size_t>(got));
    } else if (ready.revents & (POLLHUP | POLLERR)) {
      // Nobody holds the slave side open: look again soon.
      io_.restAfterHangup();
    }
  }
}

}  // namespace pssim
