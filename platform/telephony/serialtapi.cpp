#include "plat/serialtapi.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "locationsections.h"
#include "plat/clock.h"
#include "plat/errors.h"
#include "plat/simline.h"
#include "settingstext.h"

namespace plat {
namespace {

using settingstext::trim;

}  // namespace

std::vector<SerialTelephony::Entry> SerialTelephony::parse(const std::string& text) {
  std::vector<Entry> out;
  std::istringstream in(text);
  std::string raw;
  bool inLocation = false;
  while (std::getline(in, raw)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // The dialing locations' sections hold no lines.
    if (line[0] == '[') {
      const std::string section = line.back() == ']' ? trim(line.substr(1, line.size() - 2)) : "";
      inLocation = telephonysettings::isLocationSection(section) || telephonysettings::isLocationsSection(section);
      continue;
    }
    if (inLocation) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    Entry e{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
    if (e.name.empty() || e.path.empty() || e.path[0] != '/') continue;
    bool known = false;
    for (const auto& x : out) known = known || x.name == e.name;
    if (!known) out.push_back(std::move(e));
  }
  return out;
}

std::shared_ptr<SerialTelephony> SerialTelephony::fromFile(const std::string& path, DWORD* error) {
  std::ifstream f(path);
  if (!f) {
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  std::ostringstream text;
  text << f.rdbuf();
  if (error) *error = ERROR_SUCCESS;
  return std::make_shared<SerialTelephony>(parse(text.str()));
}


namespace {
// The modem's word that it ended the call, as it says it in verbose mode
// (set at the dial) once it left data mode.
constexpr char kNoCarrierLine[] = "\r\nNO CARRIER\r\n";
constexpr std::size_t kNoCarrierLineSize = sizeof kNoCarrierLine - 1;
}  // namespace

void SerialTelephony::CallInput::feed(const BYTE* data, DWORD n) {
  std::lock_guard<std::mutex> g(m_);
  tail_.append(reinterpret_cast<const char*>(data), n);
  if (tail_.size() > kNoCarrierLineSize) tail_.erase(0, tail_.size() - kNoCarrierLineSize);
}

// Only the last thing said counts: the far end's data may hold the same
// text, but a modem that left data mode says nothing more unless spoken to,
// and a frame that held it goes on with its check bytes and flag.
bool SerialTelephony::CallInput::onHook() {
  std::lock_guard<std::mutex> g(m_);
  return tail_ == kNoCarrierLine;
}

// ---- the worker of one line device ----

namespace {
constexpr std::uint32_t kCarrierPollMs = 250;
constexpr std::uint32_t kIdlePollMs = 1000;
}  // namespace

// Speaks to the modem on one device: carries out the dial, answer and drop
// jobs in order, watches for rings while an owner line waits for calls, and
// watches the carrier of a connected call. It holds the device itself until
// a call connects; from then the call owns it until lineGetID takes it.
class SerialTelephony::Worker {
 public:
  Worker(SerialTelephony& p, DWORD id) : p_(p), id_(id), path_(p.entries_[id].path) {
    thread_ = std::thread([this] {
      run();
      done_ = true;
    });
  }
  ~Worker() {
    if (thread_.joinable()) thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool stop = false;     // under the provider's lock
  bool exiting = false;  // under the provider's lock: seen stop and left its loop; only closes the device now
  DWORD id() const { return id_; }
  bool done() const { return done_.load(); }
  // Under the provider's lock: waiting, with nothing to do before the
  // platform clock passes what it saw last.
  bool waitsPast(std::uint64_t now) const { return napping_ && looked_ >= now; }

 private:
  enum class Wait { Result, TimedOut, Aborted, Failed };

  void run();
  void runJob(const Job& job);
  void dial(const Job& job);
  void answer(const Job& job);
  void drop(const Job& job);
  void passThrough(const Job& job);
  void watchRing();
  void watchCarrier();

  // keepInput: what the modem said before is kept for reading.
  bool openDevice(DWORD* error, bool keepInput = false);
  void closeDevice();
  bool write(const std::string& text);
  // Waits for a result line (echoes of the last command and lines that are
  // no result are skipped) until the deadline of the platform clock.
  Wait awaitResult(std::uint64_t deadline, CallId call, hayes::Result& result, DWORD* rate,
                   std::string* info = nullptr);
  // A command and its "OK" within the command time-out.
  bool command(const std::string& text, std::string* info = nullptr);
  // Waits ms of the platform clock; false when the worker must stop.
  bool pause(std::uint32_t ms);
  // Sleeps up to ms of real time, or until woken, with the provider's lock
  // (held as l) given up; seen: the clock's time it decided on.
  void nap(std::unique_lock<std::mutex>& l, std::uint32_t ms, std::uint64_t seen) {
    looked_ = seen;
    napping_ = true;
    p_.wake_.wait_for(l, std::chrono::milliseconds(ms));
    napping_ = false;
  }
  // Reads what the device holds into lines_; false when the device failed.
  bool pump();
  bool stopping();
  bool dropAsked(CallId call);
  void connectOrFail(CallId call, Wait w, hayes::Result r, DWORD rate);
  // Ends the modem's call; false when the modem could not be made to hang up.
  // input: what the modem said to the call's user, who may still be reading.
  bool hangUp(const std::shared_ptr<CallInput>& input = nullptr);
  // "AT" and its "OK", past any result still queued from before.
  bool attention();
  bool escapeAndHangUp();
  void report(CallId call, DWORD state, DWORD mode, DWORD privilege = 0);
  void reply(DWORD request, LONG result);
  void requestFailed(CallId call);

  SerialTelephony& p_;
  const DWORD id_;
  const std::string path_;
  std::thread thread_;
  std::atomic<bool> done_{false};

  // The worker thread's own.
  std::unique_ptr<SerialDevice> dev_;
  hayes::LineReader reader_;
  std::deque<std::string> lines_;
  std::string lastCommand_;
  std::uint64_t nextOpenTry_ = 0;
  CallId offered_ = 0;
  std::uint64_t lastRing_ = 0;
  bool ringIndicator_ = false;
  bool outOfService_ = false;  // the device went away under the watch; told once
  CallId connected_ = 0;
  bool carrierKnown_ = false;
  std::shared_ptr<SimulatedLine> carrierLine_;
  // The modem's escape guard time (S12), as it said during the last dial.
  std::uint32_t modemGuardMs_ = 0;
  // Under the provider's lock: see waitsPast.
  bool napping_ = false;
  std::uint64_t looked_ = 0;
  // While a drop hangs up: when it gives up (0 none). Every wait ends there.
  std::uint64_t giveUpAt_ = 0;
  // When the line last carried anything from this side, as far as known:
  // the silence the escape needs counts from here.
  std::uint64_t lastSent_ = 0;
};

void SerialTelephony::Worker::report(CallId call, DWORD state, DWORD mode, DWORD privilege) {
  p_.setState(call, state, mode);
  if (TelephonyEvents* ev = p_.events()) ev->callState(call, state, mode, privilege);
}

// A call whose request failed never existed for its owner: its failed reply
// is the whole answer, and no state follows it (a second word of the same
// failure would count as a second one).
void SerialTelephony::Worker::requestFailed(CallId call) { p_.setState(call, LINECALLSTATE_IDLE, 0); }

void SerialTelephony::Worker::reply(DWORD request, LONG result) {
  if (TelephonyEvents* ev = p_.events()) ev->reply(request, result);
}

bool SerialTelephony::Worker::stopping() {
  std::lock_guard<std::mutex> g(p_.m_);
  return stop;
}

bool SerialTelephony::Worker::dropAsked(CallId call) {
  std::lock_guard<std::mutex> g(p_.m_);
  if (stop) return true;
  ActiveCall* c = p_.find(call);
  return !c || c->dropping;
}

bool SerialTelephony::Worker::pause(std::uint32_t ms) {
  std::uint64_t until = tickCount64() + ms;
  // A pause cut short by the drop's limit is no pause: what it was to
  // separate (the escape from data) must not follow.
  const bool cut = giveUpAt_ != 0 && giveUpAt_ < until;
  if (cut) until = giveUpAt_;
  std::unique_lock<std::mutex> l(p_.m_);
  for (;;) {
    const std::uint64_t now = tickCount64();
    if (stop || now >= until) break;
    nap(l, p_.timing_.pollMs, now);
  }
  return !stop && !cut;
}

bool SerialTelephony::Worker::openDevice(DWORD* error, bool keepInput) {
  if (dev_) return true;
  DWORD err = 0;
  dev_ = p_.openOwnDevice(id_, &err);
  if (!dev_) {
    if (error) *error = err;
    return false;
  }
  DCB dcb;
  dev_->getState(dcb);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fParity = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (dcb.BaudRate == 0) dcb.BaudRate = 115200;
  dev_->setState(dcb);
  COMMTIMEOUTS t;
  t.ReadIntervalTimeout = MAXDWORD;  // reads return what is there
  t.WriteTotalTimeoutConstant = p_.timing_.commandMs;
  dev_->setTimeouts(t);
  dev_->escape(SETDTR);
  dev_->escape(SETRTS);
  dev_->purge(keepInput ? PURGE_TXCLEAR : PURGE_RXCLEAR | PURGE_TXCLEAR);
  reader_.clear();
  lines_.clear();
  ringIndicator_ = false;
  return true;
}

void SerialTelephony::Worker::closeDevice() {
  dev_.reset();
  reader_.clear();
  lines_.clear();
}

bool SerialTelephony::Worker::write(const std::string& text) {
  if (!dev_) return false;
  lastSent_ = tickCount64();
  DWORD written = 0;
  DWORD e = dev_->write(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), written);
  return e == 0 && written == text.size();
}

bool SerialTelephony::Worker::pump() {
  if (!dev_) return false;
  BYTE buf[512];
  for (;;) {
    DWORD got = 0;
    if (dev_->read(buf, sizeof buf, got) != 0) {
      p_.deviceFailed(id_, *dev_);
      return false;
    }
    if (got == 0) return true;
    std::vector<std::string> out;
    reader_.feed(buf, got, out);
    for (auto& l : out) lines_.push_back(std::move(l));
  }
}

namespace {

bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

SerialTelephony::Worker::Wait SerialTelephony::Worker::awaitResult(std::uint64_t deadline, CallId call,
                                                                     hayes::Result& result, DWORD* rate,
                                                                     std::string* info) {
  result = hayes::Result::None;
  if (giveUpAt_ != 0) deadline = std::min(deadline, giveUpAt_);
  for (;;) {
    if (!pump()) return Wait::Failed;
    while (!lines_.empty()) {
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      if (sameText(line, lastCommand_)) continue;  // the modem's echo
      hayes::Result r = hayes::classify(line, rate);
      if (r == hayes::Result::Ring) continue;
      if (r == hayes::Result::None) {
        if (info && info->empty()) *info = line;
        continue;
      }
      result = r;
      return Wait::Result;
    }
    if (call ? dropAsked(call) : stopping()) return Wait::Aborted;
    const std::uint64_t now = tickCount64();
    if (now >= deadline) return Wait::TimedOut;
    std::unique_lock<std::mutex> l(p_.m_);
    if (!stop) nap(l, p_.timing_.pollMs, now);
  }
}

bool SerialTelephony::Worker::command(const std::string& text, std::string* info) {
  lastCommand_ = text;
  if (!write(text + "\r")) return false;
  hayes::Result r;
  Wait w = awaitResult(tickCount64() + p_.timing_.commandMs, 0, r, nullptr, info);
  return w == Wait::Result && r == hayes::Result::Ok;
}

void SerialTelephony::Worker::run() {
  // How long to sleep between looks: short while the device is read for
  // rings, longer while only a carrier is watched, and longer still with
  // nothing to watch (jobs and the stop wake the worker at once anyway).
  std::uint32_t waitMs = p_.timing_.pollMs;
  for (;;) {
    Job job{};
    bool haveJob = false;
    bool owner = false;
    bool busy = false;
    {
      std::unique_lock<std::mutex> l(p_.m_);
      LineDevice& d = p_.devices_[id_];
      if (!stop && d.jobs.empty()) nap(l, waitMs, tickCount64());
      if (stop) {
        exiting = true;
        break;
      }
      if (!d.jobs.empty()) {
        job = std::move(d.jobs.front());
        d.jobs.pop_front();
        haveJob = true;
      }
      owner = d.owners > 0;
      for (const auto& c : p_.calls_) {
        // A pass-through call's user holds the device: no rings are read.
        if (c.deviceId == id_ && c.state != LINECALLSTATE_IDLE && c.state != LINECALLSTATE_OFFERING) {
          busy = true;
        }
      }
    }
    if (haveJob) {
      runJob(job);
      continue;
    }
    watchCarrier();
    if (owner && !busy) {
      watchRing();
    } else if (!busy && dev_) {
      closeDevice();
    }
    if (owner && !busy) waitMs = p_.timing_.pollMs;
    else if (connected_ != 0 && carrierKnown_) waitMs = kCarrierPollMs;
    else waitMs = kIdlePollMs;
  }
  closeDevice();
}

void SerialTelephony::Worker::runJob(const Job& job) {
  switch (job.kind) {
    case Job::Kind::Dial: dial(job); break;
    case Job::Kind::Answer: answer(job); break;
    case Job::Kind::Drop: drop(job); break;
    case Job::Kind::PassThrough: passThrough(job); break;
  }
}

void SerialTelephony::Worker::dial(const Job& job) {
  DWORD err = 0;
  if (!openDevice(&err)) {
    reply(job.requestId, err == ERROR_ACCESS_DENIED ? LINEERR_ALLOCATED : LINEERR_RESOURCEUNAVAIL);
    requestFailed(job.call);
    return;
  }
  offered_ = 0;
  std::string s7;
  if (!command("ATE0V1Q0") || dropAsked(job.call)) {
    reply(job.requestId, LINEERR_OPERATIONFAILED);
    requestFailed(job.call);
    return;
  }
  std::uint64_t carrierWait = p_.timing_.defaultCarrierWaitMs;
  if (command("ATS7?", &s7) && !s7.empty()) {
    std::uint64_t v = 0;
    bool digits = true;
    for (char c : s7) {
      if (c < '0' || c > '9') digits = false;
      else if (v < 100000) v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits && v > 0) carrierWait = v * 1000;
  }
  // The escape's guard time, so that a hang-up by "+++" waits it out.
  std::string s12;
  modemGuardMs_ = 0;
  if (command("ATS12?", &s12) && !s12.empty()) {
    std::uint32_t v = 0;
    bool digits = true;
    for (char c : s12) {
      if (c < '0' || c > '9')
        digits = false;
      else if (v < 10000)
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits) modemGuardMs_ = v * 20;  // fiftieths of a second
  }
  reply(job.requestId, 0);
  report(job.call, LINECALLSTATE_DIALING, 0);
  // The modem's carrier wait starts with the dial; fixed before the dial
  // is reported, so that no one who saw the report can move the clock
  // under it.
  const std::uint64_t deadline = tickCount64() + carrierWait + p_.timing_.carrierMarginMs;
  lastCommand_ = "ATDT" + job.number;
  if (!write(lastCommand_ + "\r")) {
    report(job.call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
    return;
  }
  report(job.call, LINECALLSTATE_PROCEEDING, 0);
  hayes::Result r;
  DWORD rate = 0;
  Wait w = awaitResult(deadline, job.call, r, &rate);
  connectOrFail(job.call, w, r, rate);
}

void SerialTelephony::Worker::answer(const Job& job) {
  bool offered;
  {
    std::lock_guard<std::mutex> g(p_.m_);
    ActiveCall* c = p_.find(job.call);
    offered = c && c->state == LINECALLSTATE_OFFERING && dev_;
  }
  if (!offered) {
    reply(job.requestId, LINEERR_INVALCALLSTATE);
    return;
  }
  offered_ = 0;
  reply(job.requestId, 0);
  report(job.call, LINECALLSTATE_ACCEPTED, 0);
  lastCommand_ = "ATA";
  if (!write("ATA\r")) {
    report(job.call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
    return;
  }
  hayes::Result r;
  DWORD rate = 0;
  Wait w = awaitResult(tickCount64() + p_.timing_.defaultCarrierWaitMs + p_.timing_.carrierMarginMs, job.call, r,
                       &rate);
  connectOrFail(job.call, w, r, rate);
}

void SerialTelephony::Worker::connectOrFail(CallId call, Wait w, hayes::Result r, DWORD rate) {
  if (w == Wait::Aborted) {
    // A drop is on its way (or the worker stops): the drop hangs up.
    write("\r");
    return;
  }
  if (w == Wait::TimedOut || w == Wait::Failed) {
    if (w == Wait::TimedOut) {
      // Any character ends a dial in progress.
      lastCommand_.clear();
      write("\r");
      hayes::Result ignored;
      awaitResult(tickCount64() + p_.timing_.commandMs, 0, ignored, nullptr);
    }
    report(call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
    return;
  }
  if (r != hayes::Result::Connect) {
    DWORD mode = hayes::disconnectMode(r);
    report(call, LINECALLSTATE_DISCONNECTED, mode ? mode : LINEDISCONNECTMODE_UNAVAIL);
    return;
  }
  if (rate == 0) {
    DCB dcb;
    if (dev_->getState(dcb) == 0) rate = dcb.BaudRate;
  }
  std::shared_ptr<SimulatedLine> line = dev_->simulatedLine();
  // A carrier that was never seen up cannot be seen to drop: a modem on a
  // pseudo-terminal played by another process shows no modem lines here.
  DWORD status = 0;
  carrierKnown_ = dev_->getModemStatus(status) == 0 && (status & MS_RLSD_ON) != 0;
  // The call's user reads the device from now on; what the modem says to it
  // is watched too, for the hang-up.
  auto input = std::make_shared<CallInput>();
  dev_->setInputTap([input](const BYTE* data, DWORD n) { input->feed(data, n); });
  bool gone;
  {
    std::lock_guard<std::mutex> g(p_.m_);
    ActiveCall* c = p_.find(call);
    gone = !c;
    if (c) {
      c->rate = rate;
      c->input = input;
      c->device = std::move(dev_);
    }
  }
  if (gone) {
    dev_->setInputTap(nullptr);
    hangUp();
    return;
  }
  connected_ = call;
  carrierLine_ = std::move(line);
  reader_.clear();
  lines_.clear();
  report(call, LINECALLSTATE_CONNECTED, 0);
}

bool SerialTelephony::Worker::attention() {
  lines_.clear();
  lastCommand_ = "AT";
  if (!write("AT\r")) return false;
  const std::uint64_t deadline = tickCount64() + p_.timing_.commandMs;
  hayes::Result r;
  for (;;) {
    if (awaitResult(deadline, 0, r, nullptr) != Wait::Result) return false;
    if (r == hayes::Result::Ok) return true;
    if (r != hayes::Result::NoCarrier) return false;
  }
}

bool SerialTelephony::Worker::hangUp(const std::shared_ptr<CallInput>& input) {
  // The call's user may have written up to now.
  lastSent_ = tickCount64();
  if (!dev_) {
    // The call's user closed the device when it let go of the call; it may
    // still be on its way out. Its close may have dropped DTR already, and
    // the modem's answer to that is kept.
    const std::uint64_t until = tickCount64() + p_.timing_.commandMs;
    DWORD err = 0;
    while (!openDevice(&err, true)) {
      if (err != ERROR_ACCESS_DENIED || tickCount64() >= until || !pause(p_.timing_.pollMs)) return false;
    }
  }
  // What the modem said last, looked at only now: the call's user may have
  // read its "NO CARRIER" up to the moment it let go, and what it left
  // unread is read here.
  if (!pump()) return false;
  const bool saidNoCarrier =
      (input && input->onHook() && lines_.empty()) ||
      (!lines_.empty() && hayes::classify(lines_.back()) == hayes::Result::NoCarrier);
  // A modem that ended the call itself is in command mode already: the
  // escape would only be typed into its command line.
  if (saidNoCarrier && attention()) return true;
  dev_->escape(CLRDTR);
  if (!pause(p_.timing_.dtrLowMs)) return false;
  dev_->escape(SETDTR);
  reader_.clear();
  lines_.clear();
  // A modem that honoured the drop says so ("NO CARRIER") and is back in
  // command mode: only then is "AT" safe to send, as in data mode it would
  // reach the far end as data.
  lastCommand_.clear();
  hayes::Result r;
  if (awaitResult(tickCount64() + p_.timing_.guardMs, 0, r, nullptr) == Wait::Result &&
      (r == hayes::Result::NoCarrier || r == hayes::Result::Ok)) {
    lines_.clear();
    lastCommand_ = "AT";
    if (write("AT\r") && awaitResult(tickCount64() + p_.timing_.commandMs, 0, r, nullptr) == Wait::Result &&
        r == hayes::Result::Ok) {
      return true;
    }
  }
  // Still online, or it does not say: the escape, twice at most.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (escapeAndHangUp()) return true;
    if (stopping()) return false;
  }
  return false;
}

bool SerialTelephony::Worker::escapeAndHangUp() {
  // The silence around "+++" must be longer than the modem's guard time,
  // or the escape is taken as data.
  // The DTR drop and the wait for its answer may have been that silence
  // already.
  const std::uint32_t guard = std::max(p_.timing_.guardMs, modemGuardMs_) + p_.timing_.guardMarginMs;
  const std::uint64_t quietEnough = lastSent_ + guard;
  const std::uint64_t now = tickCount64();
  if (now < quietEnough && !pause(static_cast<std::uint32_t>(quietEnough - now))) return false;
  lastCommand_.clear();
  lines_.clear();
  if (!write("+++")) return false;
  hayes::Result r;
  // A modem that takes the escape says "OK" once the guard time after it
  // passed; one that says nothing by a second later did not take it.
  const Wait w = awaitResult(tickCount64() + guard + p_.timing_.guardMs, 0, r, nullptr);
  if (w == Wait::Failed || w == Wait::Aborted) return false;
  if (w != Wait::Result || r != hayes::Result::Ok) {
    // No "OK" to the escape: a modem already in command mode took "+++"
    // into its command line; a CR clears it.
    write("\r");
    awaitResult(tickCount64() + p_.timing_.guardMs, 0, r, nullptr);
  }
  lines_.clear();
  return command("ATH0");
}

void SerialTelephony::Worker::drop(const Job& job) {
  DWORD state;
  std::unique_ptr<SerialDevice> kept;
  std::shared_ptr<CallInput> input;
  {
    std::lock_guard<std::mutex> g(p_.m_);
    ActiveCall* c = p_.find(job.call);
    if (!c) {
      state = LINECALLSTATE_IDLE;
    } else {
      state = c->state;
      kept = std::move(c->device);
      input = std::move(c->input);
    }
  }
  if (kept) kept->setInputTap(nullptr);
  reply(job.requestId, 0);
  if (job.call == offered_) offered_ = 0;
  if (job.call == connected_) {
    connected_ = 0;
    carrierLine_.reset();
  }
  if (kept && !dev_) dev_ = std::move(kept);
  kept.reset();
  const bool offHook = state == LINECALLSTATE_DIALING || state == LINECALLSTATE_PROCEEDING ||
                       state == LINECALLSTATE_ACCEPTED || state == LINECALLSTATE_CONNECTED;
  giveUpAt_ = tickCount64() + p_.timing_.hangupLimitMs;
  const bool hungUp = !offHook || hangUp(input);
  giveUpAt_ = 0;
  bool owner;
  {
    std::lock_guard<std::mutex> g(p_.m_);
    owner = p_.devices_[id_].owners > 0;
  }
  // A modem that would not hang up is let go of: closing the device drops
  // DTR for good, the last means left, and no one holds a live call.
  if (!owner || !hungUp) closeDevice();
  report(job.call, LINECALLSTATE_IDLE, 0);
}

// The device this worker holds (to watch for rings, or kept after a
// hang-up) goes to the pass-through call before the call is reported up, so
// that the call's user does not find it locked by the provider itself.
void SerialTelephony::Worker::passThrough(const Job& job) {
  std::unique_ptr<SerialDevice> held = std::move(dev_);
  reader_.clear();
  lines_.clear();
  ringIndicator_ = false;
  offered_ = 0;
  bool up;
  {
    std::lock_guard<std::mutex> g(p_.m_);
    ActiveCall* c = p_.find(job.call);
    up = c && c->state == LINECALLSTATE_CONNECTED;
    if (up && held) c->device = std::move(held);
  }
  held.reset();
  reply(job.requestId, 0);
  if (TelephonyEvents* ev = p_.events(); ev && up) ev->callState(job.call, LINECALLSTATE_CONNECTED, 0, 0);
}

void SerialTelephony::Worker::watchRing() {
  const std::uint64_t now = tickCount64();
  auto outOfService = [this] {
    if (outOfService_) return;
    outOfService_ = true;
    if (TelephonyEvents* ev = p_.events()) ev->lineDevState(id_, LINEDEVSTATE_OUTOFSERVICE, 0, 0);
  };
  if (!dev_) {
    if (now < nextOpenTry_) return;
    nextOpenTry_ = now + 1000;
    if (!openDevice(nullptr)) {
      // Gone for good, or another device has its path now: not waited for.
      if (p_.deviceGone(id_)) outOfService();
      return;
    }
    outOfService_ = false;
  }
  bool ring = false;
  if (!pump()) {
    // The device went away (unplugged, its far side closed): the lines hear
    // it now rather than at their next call. A port may be plugged in again
    // and is tried again later; a pseudo-terminal is not.
    closeDevice();
    outOfService();
    return;
  }
  while (!lines_.empty()) {
    if (hayes::classify(lines_.front()) == hayes::Result::Ring) ring = true;
    lines_.pop_front();
  }
  DWORD status = 0;
  if (dev_->getModemStatus(status) == 0) {
    const bool on = (status & MS_RING_ON) != 0;
    if (on && !ringIndicator_) ring = true;
    ringIndicator_ = on;
  }
  if (ring) {
    lastRing_ = now;
    if (offered_ == 0) {
      CallId id;
      {
        std::lock_guard<std::mutex> g(p_.m_);
        id = p_.nextIncoming_++;
        ActiveCall c;
        c.id = id;
        c.deviceId = id_;
        c.state = LINECALLSTATE_OFFERING;
        c.modem = true;
        c.request.bearerMode = LINEBEARERMODE_VOICE;
        c.request.mediaMode = LINEMEDIAMODE_DATAMODEM;
        p_.calls_.push_back(std::move(c));
      }
      offered_ = id;
      if (TelephonyEvents* ev = p_.events()) {
        ev->newCall(id_, id);
        ev->callState(id, LINECALLSTATE_OFFERING, 0, LINECALLPRIVILEGE_OWNER);
      }
    }
    return;
  }
  if (offered_ != 0 && now - lastRing_ >= p_.timing_.ringGapMs) {
    CallId id = offered_;
    offered_ = 0;
    bool stillOffered;
    {
      std::lock_guard<std::mutex> g(p_.m_);
      ActiveCall* c = p_.find(id);
      stillOffered = c && c->state == LINECALLSTATE_OFFERING;
    }
    if (stillOffered) report(id, LINECALLSTATE_IDLE, 0);
  }
}

void SerialTelephony::Worker::watchCarrier() {
  if (connected_ == 0 || !carrierKnown_) return;
  bool lost = false;
  {
    std::lock_guard<std::mutex> g(p_.m_);
    ActiveCall* c = p_.find(connected_);
    if (!c || c->state != LINECALLSTATE_CONNECTED) {
      connected_ = 0;
      carrierLine_.reset();
      return;
    }
    DWORD status = 0;
    if (carrierLine_) {
      lost = !(carrierLine_->modemStatus() & MS_RLSD_ON);
    } else if (c->device && c->device->getModemStatus(status) == 0) {
      lost = !(status & MS_RLSD_ON);
    }
  }
  if (lost) {
    CallId id = connected_;
    connected_ = 0;
    carrierLine_.reset();
    report(id, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
  }
}

// ---- the provider ----

SerialTelephony::SerialTelephony(std::vector<Entry> entries, const Timing& timing)
    : entries_(std::move(entries)), timing_(timing) {}

SerialTelephony::~SerialTelephony() {
  std::vector<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto& [id, d] : devices_) {
      if (d.worker) {
        d.worker->stop = true;
        workers.push_back(std::move(d.worker));
      }
    }
    for (auto& w : retired_) workers.push_back(std::move(w));
    retired_.clear();
  }
  wake_.notify_all();
  workers.clear();  // joins
}

void SerialTelephony::reapWorkers(std::vector<std::unique_ptr<Worker>>& out) {
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->done()) {
      out.push_back(std::move(*it));
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
}

std::unique_ptr<SerialDevice> SerialTelephony::openOwnDevice(DWORD deviceId, DWORD* error) {
  DeviceIdentity expected;
  {
    std::lock_guard<std::mutex> g(m_);
    LineDevice& d = devices_[deviceId];
    if (d.gone) {
      if (error) *error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    expected = d.identity;
  }
  DWORD err = 0;
  std::unique_ptr<SerialDevice> dev = SerialDevice::open(entries_[deviceId].path, &err, expected);
  std::lock_guard<std::mutex> g(m_);
  LineDevice& d = devices_[deviceId];
  if (dev) {
    if (!d.identity.known) d.identity = dev->identity();
  } else if (expected.known && expected.pty && err == ERROR_FILE_NOT_FOUND) {
    // Its node is gone, or the number went to another terminal: either way
    // its far side closed.
    d.gone = true;
  }
  if (error) *error = err;
  return dev;
}

void SerialTelephony::deviceFailed(DWORD deviceId, const SerialDevice& device) {
  if (!device.identity().pty) return;
  std::lock_guard<std::mutex> g(m_);
  LineDevice& d = devices_[deviceId];
  if (d.identity.sameDevice(device.identity())) d.gone = true;
}

bool SerialTelephony::deviceGone(DWORD deviceId) {
  std::lock_guard<std::mutex> g(m_);
  auto it = devices_.find(deviceId);
  if (it == devices_.end() || !it->second.identity.known) return false;
  if (it->second.gone) return true;
  // A port that is not there now may come back; one whose path leads to
  // another device is not the line's.
  const DeviceIdentity now = DeviceIdentity::of(entries_[deviceId].path);
  return now.known && !it->second.identity.sameDevice(now);
}

bool SerialTelephony::caughtUp(std::uint64_t now) {
  {
    std::lock_guard<std::mutex> g(m_);
    bool all = true;
    for (auto& [id, d] : devices_) all = all && (!d.worker || d.worker->done() || d.worker->waitsPast(now));
    for (auto& w : retired_) all = all && (w->done() || w->waitsPast(now));
    if (all) return true;
  }
  wake_.notify_all();
  return false;
}

SerialTelephony::ActiveCall* SerialTelephony::find(CallId id) {
  for (auto& c : calls_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

void SerialTelephony::setState(CallId id, DWORD state, DWORD mode) {
  std::lock_guard<std::mutex> g(m_);
  if (ActiveCall* c = find(id)) {
    c->state = state;
    c->stateMode = mode;
  }
}

bool SerialTelephony::hasActiveCall(DWORD deviceId) {
  for (const auto& c : calls_) {
    if (c.deviceId == deviceId && c.state != LINECALLSTATE_IDLE && c.state != LINECALLSTATE_OFFERING) return true;
  }
  return false;
}

void SerialTelephony::post(DWORD deviceId, Job job) {
  devices_[deviceId].jobs.push_back(std::move(job));
  wake_.notify_all();
}

DWORD SerialTelephony::deviceCount() { return static_cast<DWORD>(entries_.size()); }

LONG SerialTelephony::deviceInfo(DWORD deviceId, LineDeviceInfo& info) {
  if (deviceId >= entries_.size()) return LINEERR_BADDEVICEID;
  info = LineDeviceInfo();
  info.name = entries_[deviceId].name;
  return 0;
}

LONG SerialTelephony::openLine(DWORD deviceId, DWORD privileges, DWORD) {
  if (deviceId >= entries_.size()) return LINEERR_BADDEVICEID;
  std::vector<std::unique_ptr<Worker>> finished;
  {
    // The worker of the device's last line may still hold the device: one
    // that has not left its loop goes on for this line; one that has only
    // closes the device, which is waited for here (it reports nothing any
    // more, so no lock it could wait for is held against it).
    std::vector<std::unique_ptr<Worker>> leaving;
    {
      std::lock_guard<std::mutex> g(m_);
      LineDevice& d = devices_[deviceId];
      for (auto it = retired_.begin(); it != retired_.end();) {
        if ((*it)->id() != deviceId) {
          ++it;
          continue;
        }
        if (!d.worker && !(*it)->exiting) {
          (*it)->stop = false;
          d.worker = std::move(*it);
        } else if ((*it)->exiting) {
          leaving.push_back(std::move(*it));
        } else {
          ++it;  // still on its way out; it may yet report, so it is not waited for here
          continue;
        }
        it = retired_.erase(it);
      }
    }
    wake_.notify_all();
  }
  {
    std::lock_guard<std::mutex> g(m_);
    reapWorkers(finished);
    LineDevice& d = devices_[deviceId];
    ++d.opens;
    if (privileges & LINECALLPRIVILEGE_OWNER) ++d.owners;
    if (!d.worker) {
      try {
        d.worker = std::make_unique<Worker>(*this, deviceId);
      } catch (const std::exception&) {
        --d.opens;
        if (privileges & LINECALLPRIVILEGE_OWNER) --d.owners;
        return LINEERR_NOMEM;
      }
    }
  }
  wake_.notify_all();
  return 0;
}

void SerialTelephony::closeLine(DWORD deviceId, DWORD privileges) {
  std::vector<std::unique_ptr<Worker>> finished;
  {
    std::lock_guard<std::mutex> g(m_);
    reapWorkers(finished);
    auto it = devices_.find(deviceId);
    if (it == devices_.end()) return;
    LineDevice& d = it->second;
    if (d.opens > 0) --d.opens;
    if ((privileges & LINECALLPRIVILEGE_OWNER) && d.owners > 0) --d.owners;
    if (d.opens == 0 && d.worker) {
      // Not joined here: the caller holds the telephony layer's lock, which
      // the worker may be waiting for to report.
      d.worker->stop = true;
      retired_.push_back(std::move(d.worker));
      d.jobs.clear();
    }
  }
  wake_.notify_all();
}

LONG SerialTelephony::addressStatus(DWORD deviceId, DWORD& features, DWORD& activeCalls) {
  if (deviceId >= entries_.size()) return LINEERR_BADDEVICEID;
  std::lock_guard<std::mutex> g(m_);
  activeCalls = 0;
  for (const auto& c : calls_) {
    if (c.deviceId == deviceId && c.state != LINECALLSTATE_IDLE) ++activeCalls;
  }
  features = hasActiveCall(deviceId) ? 0 : LINEADDRFEATURE_MAKECALL;
  return 0;
}

LONG SerialTelephony::makeCall(DWORD deviceId, CallId call, DWORD requestId, const std::string& number,
                               const CallRequest& request) {
  if (deviceId >= entries_.size()) return LINEERR_BADDEVICEID;
  if (request.bearerMode == LINEBEARERMODE_PASSTHROUGH) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (hasActiveCall(deviceId)) return LINEERR_CALLUNAVAIL;
      ActiveCall c;
      c.id = call;
      c.deviceId = deviceId;
      c.state = LINECALLSTATE_CONNECTED;
      c.request = request;
      calls_.push_back(std::move(c));
      auto it = devices_.find(deviceId);
      if (it != devices_.end() && it->second.worker) {
        // Through the worker, which may hold the device.
        post(deviceId, {Job::Kind::PassThrough, call, requestId, {}});
        return 0;
      }
    }
    if (TelephonyEvents* ev = events()) {
      ev->reply(requestId, 0);
      ev->callState(call, LINECALLSTATE_CONNECTED, 0, 0);
    }
    return 0;
  }
  std::string dial;
  if (!hayes::dialable(number, dial) || dial.empty()) return LINEERR_INVALADDRESS;
  std::lock_guard<std::mutex> g(m_);
  auto it = devices_.find(deviceId);
  if (it == devices_.end() || !it->second.worker) return LINEERR_OPERATIONFAILED;
  if (hasActiveCall(deviceId)) return LINEERR_CALLUNAVAIL;
  ActiveCall c;
  c.id = call;
  c.deviceId = deviceId;
  c.state = LINECALLSTATE_DIALING;
  c.request = request;
  c.modem = true;
  calls_.push_back(std::move(c));
  post(deviceId, {Job::Kind::Dial, call, requestId, dial});
  return 0;
}

LONG SerialTelephony::answer(CallId call, DWORD requestId) {
  std::lock_guard<std::mutex> g(m_);
  ActiveCall* c = find(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->state != LINECALLSTATE_OFFERING) return LINEERR_INVALCALLSTATE;
  post(c->deviceId, {Job::Kind::Answer, call, requestId, {}});
  return 0;
}

LONG SerialTelephony::drop(CallId call, DWORD requestId) {
  {
    std::lock_guard<std::mutex> g(m_);
    ActiveCall* c = find(call);
    if (!c) return LINEERR_INVALCALLHANDLE;
    if (c->modem) {
      auto it = devices_.find(c->deviceId);
      if (it != devices_.end() && it->second.worker) {
        c->dropping = true;
        post(c->deviceId, {Job::Kind::Drop, call, requestId, {}});
        return 0;
      }
    }
    c->state = LINECALLSTATE_IDLE;
    c->device.reset();
  }
  if (TelephonyEvents* ev = events()) {
    ev->reply(requestId, 0);
    ev->callState(call, LINECALLSTATE_IDLE, 0, 0);
  }
  return 0;
}

void SerialTelephony::deallocate(CallId call) {
  std::unique_ptr<SerialDevice> device;
  std::lock_guard<std::mutex> g(m_);
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->id == call) {
      device = std::move(it->device);
      calls_.erase(it);
      return;
    }
  }
}

LONG SerialTelephony::callStatus(CallId call, CallStatusInfo& status) {
  std::lock_guard<std::mutex> g(m_);
  ActiveCall* c = find(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  status.state = c->state;
  status.stateMode = c->stateMode;
  status.features = c->state == LINECALLSTATE_IDLE ? 0 : LINECALLFEATURE_DROP;
  if (c->state == LINECALLSTATE_OFFERING) status.features |= LINECALLFEATURE_ANSWER;
  return 0;
}

LONG SerialTelephony::callInfo(CallId call, CallInfoData& info) {
  std::lock_guard<std::mutex> g(m_);
  ActiveCall* c = find(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  info.bearerMode = c->request.bearerMode;
  info.mediaMode = c->request.mediaMode;
  info.rate = c->rate;
  return 0;
}

LONG SerialTelephony::callDeviceName(CallId call, std::string& name) {
  std::lock_guard<std::mutex> g(m_);
  ActiveCall* c = find(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  name = entries_[c->deviceId].path;
  return 0;
}

// The one hand-over of a connected call's device, pass-through or modem
// call alike: a modem call's device is already open (the worker dialed on
// it) and moves over; a pass-through call's is opened here.
LONG SerialTelephony::openCallDevice(CallId call, std::unique_ptr<SerialDevice>& device) {
  DWORD deviceId;
  {
    std::lock_guard<std::mutex> g(m_);
    ActiveCall* c = find(call);
    if (!c) return LINEERR_INVALCALLHANDLE;
    if (c->state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
    if (c->device) {
      device = std::move(c->device);
      return 0;
    }
    if (c->modem) return LINEERR_OPERATIONUNAVAIL;  // already handed over
    deviceId = c->deviceId;
  }
  DWORD err = 0;
  device = openOwnDevice(deviceId, &err);
  if (device) return 0;
  // The device is missing or in use by another program.
  return err == ERROR_ACCESS_DENIED ? LINEERR_ALLOCATED : LINEERR_NODEVICE;
}

LONG SerialTelephony::lineDeviceName(DWORD deviceId, std::string& name) {
  if (deviceId >= entries_.size()) return LINEERR_BADDEVICEID;
  name = entries_[deviceId].path;
  return 0;
}

}  // namespace plat
