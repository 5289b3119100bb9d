/*
 * Runs the modem on the master side of a pseudo-terminal: open() creates the master and starts
 * run() on its own thread. run() sends bytes outside frames to AT line handling and the rest
 * through Reader, passing each good SDU to handle(). handle() applies the scripted behaviour under
 * m_ and picks a body (scripted failure, fixed response, or answer()); write() frames it, applies
 * the damage, hold and repeat counters and hands it to writeBytes, which writeMutex_ serialises.
 * Test calls and the thread share state only through m_, apart from the atomic byte counts.
 */
#include "dtsim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plat/simline.h"
#include "simroad/knobs.h"
#include "simroad/modem_line.h"
#include "simroad/pty.h"
#include "simroad/waits.h"

namespace dtsim {
namespace {

constexpr int kWriteWaitMs = 2000;  // a reader that takes nothing for this long is gone

// Commands are keyed by at most their first two body bytes: a body starting '4','E' gives "4E".
std::string key(const Bytes& body) {
  std::string k;
  for (std::size_t i = 0; i < body.size() && i < 2; ++i) k += static_cast<char>(body[i]);
  return k;
}

// Takes one from a command's counted behaviour; -1 is for ever.
bool takeOne(std::map<std::string, int>& m, const std::string& k) {
  auto it = m.find(k);
  // A command with no entry yields false and nothing changes.
  return it != m.end() && simroad::takeOneOrEver(it->second);
}

// Whether anyone holds the slave side open.
bool peerOpen(int fd) {
  // A zero time-out only samples the state; a poll error counts as closed, as does POLLHUP, which
  // the master reports when no slave descriptor is open.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>((v >> s) & 0xFF));
}

}  // namespace

Simulator::Simulator(int fd, std::string slavePath, const Options& options)
    : fd_(fd), slavePath_(std::move(slavePath)), opt_(options) {}

std::unique_ptr<Simulator> Simulator::open(const Options& options, std::string* error) {
  std::string name;
  // openMaster fills name with the slave path, the one the driver opens.
  const int fd = simroad::openMaster(&name, error);
  if (fd < 0) return nullptr;
  std::unique_ptr<Simulator> sim(new Simulator(fd, name, options));
  sim->line_ = simroad::switchedOnLine(sim->slavePath_);
  if (!sim->io_.start([s = sim.get()] { s->run(); }, error)) return nullptr;  // the destructor closes the master
  return sim;
}

Simulator::~Simulator() {
  // The thread is stopped before the master closes, so run() never waits on a closed descriptor.
  stop();
  simroad::closeMaster(&fd_, slavePath_);
}

void Simulator::stop() { io_.stop(); }

void Simulator::vanish() {
  // With the thread stopped, holding both locks keeps writeBytes and the fd_ queries from using
  // the descriptor while it closes.
  stop();
  std::lock_guard<std::mutex> w(writeMutex_);
  std::lock_guard<std::mutex> g(m_);
  vanished_ = true;
  simroad::closeMaster(&fd_, slavePath_);
}

// ---- behaviour ----

void Simulator::silentRpmProbes(int n) { simroad::setUnder(m_, silentRpm_, n); }
void Simulator::silentFor(const std::string& c, int times) {
  std::lock_guard<std::mutex> g(m_);
  silent_[c] = times;
}
// All three failure kinds share failures_, so a later call for the same command replaces an
// earlier failure of any kind.
void Simulator::xfailFor(const std::string& c, char code, int times) {
  std::lock_guard<std::mutex> g(m_);
  failures_[c] = Failure{'2', code, times};
}
void Simulator::syntaxErrorFor(const std::string& c, char code, int times) {
  std::lock_guard<std::mutex> g(m_);
  failures_[c] = Failure{'3', code, times};
}
void Simulator::wrongResultFor(const std::string& c, char result, int times) {
  std::lock_guard<std::mutex> g(m_);
  // A code of 0 makes handle() send the result byte alone.
  failures_[c] = Failure{result, 0, times};
}
void Simulator::unknownTagFor(const std::string& c, int times) {
  std::lock_guard<std::mutex> g(m_);
  unknownTag_[c] = times;
}
void Simulator::setResponse(const std::string& c, const Bytes& body) {
  std::lock_guard<std::mutex> g(m_);
  responses_[c] = body;
}
void Simulator::damageNext(Damage d, int frames) {
  std::lock_guard<std::mutex> g(m_);
  damage_ = d;
  damageFrames_ = frames;
}
void Simulator::delayFor(const std::string& c, int times) {
  std::lock_guard<std::mutex> g(m_);
  delayed_[c] = times;
}
void Simulator::delayNext(int frames) { simroad::setUnder(m_, delayNext_, frames); }
void Simulator::releaseDelayed() {
  // All held frames are taken at once under m_ and written outside it; frames held after the swap
  // wait for the next release.
  std::vector<Bytes> frames;
  {
    std::lock_guard<std::mutex> g(m_);
    frames.swap(held_);
  }
  if (observed() && !frames.empty()) note("-> " + std::to_string(frames.size()) + " delayed frame(s) released");
  for (const Bytes& f : frames) writeBytes(f);
}
std::size_t Simulator::delayedCount() const {
  std::lock_guard<std::mutex> g(m_);
  return held_.size();
}
void Simulator::repeatFor(const std::string& c, int times) {
  std::lock_guard<std::mutex> g(m_);
  repeated_[c] = times;
}
void Simulator::repeatNext(int frames) { simroad::setUnder(m_, repeatNext_, frames); }
void Simulator::setEcho(bool on) { simroad::setUnder(m_, opt_.echo, on); }
void Simulator::setRange(char c) { simroad::setUnder(m_, opt_.range, c); }
void Simulator::silentFrom(const std::string& c, int nth) {
  std::lock_guard<std::mutex> g(m_);
  silentFrom_ = c;
  silentFromCount_ = nth;
}
void Simulator::mute() { simroad::setUnder(m_, mute_, true); }
std::uint32_t Simulator::baud() const {
  std::lock_guard<std::mutex> g(m_);
  return opt_.baud;
}

// Opens the slave side only for a moment to read the speed the driver set; a speed not listed
// below reads as 0, which handle() then treats as a mismatch with any set rate.
std::uint32_t Simulator::lineRate() const {
  const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return 0;
  termios t{};
  const bool ok = ::tcgetattr(slave, &t) == 0;
  ::close(slave);
  if (!ok) return 0;
  switch (::cfgetospeed(&t)) {
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return 0;
  }
}

void Simulator::setObserver(std::function<void(const std::string&)> f) {
  std::lock_guard<std::mutex> g(m_);
  observer_ = std::move(f);
}

// ---- observation ----

std::vector<Sdu> Simulator::sdusIn() const {
  std::lock_guard<std::mutex> g(m_);
  return in_;
}
std::vector<std::string> Simulator::atLines() const {
  std::lock_guard<std::mutex> g(m_);
  return atLines_;
}
std::size_t Simulator::badFramesIn() const {
  std::lock_guard<std::mutex> g(m_);
  return bad_;
}
// Only command SDUs (class 'A') count, matched by prefix, so "4" counts every command whose body
// starts with '4'. With keepLog off nothing is logged and this stays 0.
std::size_t Simulator::count(const std::string& c) const {
  std::lock_guard<std::mutex> g(m_);
  std::size_t n = 0;
  for (const auto& s : in_) {
    if (s.cls == 'A' && s.body.size() >= c.size() && std::equal(c.begin(), c.end(), s.body.begin())) ++n;
  }
  return n;
}
bool Simulator::waitFor(const std::function<bool()>& pred, int ms) const { return simroad::pollUntil(pred, ms); }

// After vanish fd_ is negative, so this is true at once.
bool Simulator::waitIdle(int ms) const {
  return waitFor(
      [&] {
        std::lock_guard<std::mutex> g(m_);
        return fd_ < 0 || io_.restingOn(fd_);
      },
      ms);
}

bool Simulator::driverSideOpen() const {
  std::lock_guard<std::mutex> g(m_);
  return fd_ >= 0 && peerOpen(fd_);
}

bool Simulator::observed() const {
  std::lock_guard<std::mutex> g(m_);
  return static_cast<bool>(observer_);
}

void Simulator::note(const std::string& text) {
  // The observer is copied under the lock and called outside it, so it may call back into locking
  // methods without deadlock.
  std::function<void(const std::string&)> f;
  {
    std::lock_guard<std::mutex> g(m_);
    f = observer_;
  }
  if (f) f(text);
}

// ---- writing ----

void Simulator::writeBytes(const Bytes& b) {
  // Keeps frames from the thread and from test calls from interleaving on the line.
  std::lock_guard<std::mutex> w(writeMutex_);
  if (fd_ < 0) return;
  std::size_t done = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
  // Partial writes resume where they stopped; when nothing is taken it polls 5 ms for room. After
  // kWriteWaitMs the rest is dropped and bytesOut_ counts only what went out.
  while (done < b.size() && std::chrono::steady_clock::now() < end) {
    const ssize_t r = ::write(fd_, b.data() + done, b.size() - done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 5);
  }
  bytesOut_.fetch_add(done);
}

void Simulator::write(const Sdu& s, bool hold, bool twice) {
  // All three counters are taken under one lock, so each frame gets one damage, hold and repeat
  // decision.
  Bytes f = frameOf(s);
  Damage d = Damage::None;
  {
    std::lock_guard<std::mutex> g(m_);
    if (simroad::takeOne(damageFrames_)) d = damage_;
    if (simroad::takeOne(delayNext_)) hold = true;
    if (simroad::takeOne(repeatNext_)) twice = true;
  }
  switch (d) {
    case Damage::None: break;
    // Flips bit 0x40 of the byte just before EOT, part of the sum's low byte.
    case Damage::BadSum: f[f.size() - 2] ^= 0x40; break;
    case Damage::WrongLength: {
      Sdu longer = s;
      Bytes raw = sduBytes(longer);
      // The sum is computed over the altered bytes, so only the length field disagrees: a one-byte
      // body is announced as two.
      raw[2] = static_cast<std::uint8_t>(raw[2] + 1);  // one byte more than the body holds
      f = frameOf(raw);
      break;
    }
    // A stray SOH and two bytes ahead of the real frame: a reader that restarts on SOH reports the
    // cut-short frame as broken.
    case Damage::SecondSoh: f.insert(f.begin(), {0x01, 0x43, 0x00}); break;
    case Damage::Garbage: f.insert(f.begin(), {0x55, 0xAA, 0x10, 0x7F}); break;
  }
  if (observed())
    note("-> " + std::string(1, static_cast<char>(s.cls)) + " tag " + std::to_string(s.tag) + " " + hex(s.body) +
         (hold ? " (held)" : "") + (twice ? " (twice)" : ""));
  // Held frames keep any damage already applied; with twice both copies wait and go out on
  // release.
  if (hold) {
    std::lock_guard<std::mutex> g(m_);
    held_.push_back(f);
    if (twice) held_.push_back(f);
    return;
  }
  writeBytes(f);
  if (twice) writeBytes(f);
}

void Simulator::sendEvent(const Bytes& body) { write(Sdu{'B', 0, body}); }

void Simulator::sendData(const Bytes& ppp) {
  bool routing = false;
  bool magic = false;
  {
    std::lock_guard<std::mutex> g(m_);
    routing = opt_.routing;
    magic = opt_.magicByte;
  }
  // Same layout as the driver's data commands: '0', a big-endian header length of 3, then the
  // three header bytes, then the optional routing byte, magic byte and PPP bytes.
  Bytes body{'A', '0', 0x00, 0x03, 'G', 'W', '1'};
  if (routing) body.push_back('1');
  if (magic) body.push_back(0x1A);
  body.insert(body.end(), ppp.begin(), ppp.end());
  sendEvent(body);
}

void Simulator::sendGatewayText(const std::string& text) {
  // Same layout with a zero-length header.
  Bytes body{'A', '0', 0x00, 0x00};
  body.insert(body.end(), text.begin(), text.end());
  sendEvent(body);
}

void Simulator::sendResponse(std::uint16_t tag, const Bytes& body) { write(Sdu{'C', tag, body}); }

void Simulator::sendRaw(const Bytes& bytes) { writeBytes(bytes); }

// ---- reading ----

void Simulator::run() {
  std::uint8_t buf[4096];
  while (!io_.quitting()) {
    const auto ready = io_.wait(fd_, POLLIN, -1);
    if (ready.failed) return;
    // A wake-up from stop() loops back to check quitting().
    if (ready.woken) continue;
    if (ready.revents & POLLIN) {
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r > 0) {
        for (ssize_t i = 0; i < r; ++i) {
          const std::uint8_t b = buf[i];
          // Only non-SOH bytes outside a frame are AT text; Reader never sees them. Lines keep up
          // to 256 printable characters and other bytes are dropped.
          if (!reader_.busy() && b != 0x01) {
            // Outside a frame: AT command text (native mode) or noise.
            if (b == '\r' || b == '\n') {
              if (!atBuffer_.empty()) handleAt(atBuffer_);
              atBuffer_.clear();
            } else if (b >= 0x20 && b < 0x7F && atBuffer_.size() < 256) {
              atBuffer_ += static_cast<char>(b);
            }
            continue;
          }
          // push yields a result only at EOT or when SOH cuts a frame short.
          if (auto res = reader_.push(b)) {
            if (res->good) {
              handle(res->sdu);
            } else {
              std::lock_guard<std::mutex> g(m_);
              ++bad_;
            }
          }
        }
        // Counted after handling, so the answers to these bytes have already been written.
        bytesIn_.fetch_add(static_cast<std::uint64_t>(r));
        continue;
      }
    }
    if (ready.revents & (POLLHUP | POLLERR)) {
      // Nobody holds the other side open (between drivers): look again soon.
      io_.restAfterHangup();
    }
  }
}

void Simulator::handleAt(const std::string& line) {
  note("<- AT line " + line);
  std::lock_guard<std::mutex> g(m_);
  atLines_.push_back(line);
  // Any AT line ends native mode; until then handle() logs NCL SDUs but answers none.
  opt_.nativeMode = false;  // the modem switched to NCL
}

void Simulator::handle(const Sdu& s) {
  if (observed()) note("<- " + std::string(1, static_cast<char>(s.cls)) + " tag " + std::to_string(s.tag) + " " + hex(s.body));
  const std::string k = key(s.body);
  std::uint32_t rate = 0;
  {
    std::lock_guard<std::mutex> g(m_);
    rate = opt_.baud;
  }
  // The rate check comes before logging, so an unheard frame is missing from sdusIn() and counts
  // in badFramesIn() instead.
  if (rate != 0) {
    const std::uint32_t line = lineRate();
    if (line != rate) {
      // Bits at the wrong rate: the modem reads noise and answers nothing.
      note("<- at " + std::to_string(line) + " baud, modem at " + std::to_string(rate) + ": not heard");
      std::lock_guard<std::mutex> g(m_);
      ++bad_;
      return;
    }
  }
  Bytes body;
  std::uint16_t tag = s.tag;
  bool echo = false;
  bool rateSet = false;
  bool hold = false;
  bool twice = false;
  {
    std::lock_guard<std::mutex> g(m_);
    if (opt_.keepLog) in_.push_back(s);
    // Every class is logged, but only commands are answered.
    if (opt_.nativeMode || s.cls != 'A') return;
    // With nth 2 the first match brings the count to 1 and the second to 0, muting from the second
    // on; mute_ stays set for good.
    if (!silentFrom_.empty() && s.body.size() >= silentFrom_.size() &&
        std::equal(silentFrom_.begin(), silentFrom_.end(), s.body.begin()) && --silentFromCount_ <= 0) {
      mute_ = true;
    }
    if (mute_) return;
    // Silent RPM probes are checked before any other scripted behaviour.
    if (k == "4E" && simroad::takeOne(silentRpm_)) return;
    if (takeOne(silent_, k)) return;
    // The answer still goes out, with a tag that no longer matches the command.
    if (takeOne(unknownTag_, k)) tag = static_cast<std::uint16_t>(s.tag ^ 0x5A5A);
    auto f = failures_.find(k);
    // A count of -1 never reaches 0, so the failure stays; at 0 the command falls through to a
    // fixed response or the modem's own answer.
    if (f != failures_.end() && f->second.times != 0) {
      if (f->second.times > 0) --f->second.times;
      body = {static_cast<std::uint8_t>(f->second.result)};
      if (f->second.code != 0) body.push_back(static_cast<std::uint8_t>(f->second.code));
    } else if (auto r = responses_.find(k); r != responses_.end()) {
      body = r->second;
    } else if (!answer(s, body)) {
      return;
    }
    // The echo follows only a plain '1' answer to a data command, so a scripted failure or other
    // body suppresses it.
    echo = k == "1@" && opt_.echo && body == Bytes{'1'};
    // The new rate takes effect after the answer, sent at the old one.
    rateSet = k == "5K" && s.body.size() > 2 && s.body[2] == '5' && body == Bytes{'1'} && opt_.baud != 0;
    hold = takeOne(delayed_, k);
    twice = takeOne(repeated_, k);
  }
  // Outside m_, since write() takes m_ itself.
  write(Sdu{'C', tag, body}, hold, twice);
  if (rateSet) {
    std::lock_guard<std::mutex> g(m_);
    // Set after the answer went out, so from the next frame on the driver must send at 38400.
    opt_.baud = 38400;
  }
  if (echo && s.body.size() >= 4) {
    // Back from the gateway: the PPP bytes after the user header (and the
    // routing byte, which the gateway does not repeat).
    const std::size_t hlen = static_cast<std::size_t>(s.body[2]) << 8 | s.body[3];
    // For a body "1@", 00 03, "TE1", then PPP, hlen is 3 and the PPP starts at 7, or at 8 with a
    // routing byte.
    std::size_t at = 4 + hlen;
    bool routing = false;
    {
      std::lock_guard<std::mutex> g(m_);
      routing = opt_.routing;
    }
    if (routing) ++at;
    // A header length that runs past the body sends no echo.
    if (at <= s.body.size()) sendData(Bytes(s.body.begin() + static_cast<std::ptrdiff_t>(at), s.body.end()));
  }
}

// The modem's own answer to a command; false: none.
bool Simulator::answer(const Sdu& s, Bytes& body) {
  // Called from handle() with m_ held, so opt_ is read under the lock.
  const Identity& id = opt_.identity;
  const std::uint8_t group = s.body.empty() ? 0 : s.body[0];
  const std::uint8_t cmd = s.body.size() > 1 ? s.body[1] : 0;
  // Every answer starts with result '1'; the cases below append to it.
  body = {'1'};
  switch (group) {
    case '1':
    case '3':
    case '5':
    // These groups succeed with a bare '1'.
    case '6': return true;
    case 'Z':
      // Only "ZA" gets the signal body; other 'Z' commands get a bare '1'.
      if (s.body.size() > 2 && s.body[2] == 'A') {
        // Signal quality: two bytes in front of the result.
        body = {'Z', static_cast<std::uint8_t>(id.vendor), '1', 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
      }
      return true;
    case '4': break;
    // An unknown group gets no answer: handle() returns without writing.
    default: return false;
  }
  switch (cmd) {
    // With the default identity "4E" is answered '1' 00 C0 FF EE.
    case 'E': put32(body, id.rpmId); break;
    case 'C':
      body.insert(body.end(), {static_cast<std::uint8_t>(id.hwPlatform), static_cast<std::uint8_t>(id.rfProtocol),
                               static_cast<std::uint8_t>(id.nclLevel), static_cast<std::uint8_t>(id.releaseLevel)});
      break;
    case 'D': body.insert(body.end(), id.version.begin(), id.version.end()); break;
    case 'K': body.push_back(static_cast<std::uint8_t>(id.vendor)); break;
    case 'H': put32(body, 0x01020304); put32(body, 0x05060708); break;
    // The current range, which setRange() can change.
    case 'e': body.push_back(static_cast<std::uint8_t>(opt_.range)); break;
    case 'j': body.insert(body.end(), {0x00, 0x2A}); break;
    case 'k': body.insert(body.end(), {0x01, 0x02, 0x03, 0x04, 0x80, 0x99}); break;
    case 'm': body.push_back(0x5C); break;
    case 'l':
      for (std::uint8_t i = 1; i <= 20; ++i) body.push_back(i);
      break;
    case 'A':
      body.insert(body.end(), {static_cast<std::uint8_t>(id.hwPlatform), static_cast<std::uint8_t>(id.rfProtocol),
                               static_cast<std::uint8_t>(id.nclLevel), static_cast<std::uint8_t>(id.releaseLevel)});
      body.insert(body.end(), id.version.begin(), id.version.end());
      put32(body, id.rpmId);
      break;
    case 'B':
      // rx, tx, antenna, range, flow, mode, events; outbound, inbound, channel.
      body.insert(body.end(), {'1', '1', 'A', static_cast<std::uint8_t>(opt_.range), '2', '0', '1', 0x00, 0x05, 0x01,
                               0x02, 0x00, 0x2A});
      break;
    // Any other '4' command gets a bare '1'.
    default: break;
  }
  return true;
}

}  // namespace dtsim
