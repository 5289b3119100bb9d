#include "zansvc/apiserver.h"

#include <chrono>
#include <cstring>

#include "plat/clock.h"
#include "plat/entropy.h"
#include "plat/message.h"
#include "plat/types.h"
#include "plat/window.h"
#include "plat/winconst.h"
#include "zan/msgnames.h"
#include "zan/zanconfig.h"
#include "zanapi/descriptors.h"
#include "zanapi/readers.h"
#include "zansvc/core.h"

namespace zansvc {

namespace wire = zanapi::wire;

namespace {

// How long a delivery waits for a client to take an event before it counts
// the client as gone; also how long events still owed at exit may wait.
constexpr std::uint32_t kDeliverTimeoutMs = 5000;
// Delivery lanes: clients are served at once up to this many, each by its
// own lane, so that one slow client holds up only those that share its lane.
constexpr std::size_t kDeliveryLanes = 4;
// How often the worker looks for clients that went away without a word.
constexpr std::uint32_t kClientCheckMs = 500;
// How long the driver may take to confirm a close.
constexpr std::uint32_t kCloseWaitMs = 10000;
// Redial defaults when the connection's section says nothing.
constexpr std::uint32_t kDefaultRedialAttempts = 0;
constexpr std::uint32_t kDefaultRedialSeconds = 10;
// The longest fields of a logon, in characters (the dialer's limit).
constexpr std::size_t kMaxLogonField = 64;
// The longest connection name, in characters: the longest text a request
// takes, so that a name taken at the call comes back whole in 272 and 262.
constexpr std::size_t kMaxConnectionName = wire::kMaxTextChars;
static_assert(zanapi::kConnectionNameOffset + 2 * (kMaxConnectionName + 1) <= wire::kMaxEventData,
              "event 262 must carry the longest connection name");
// The texts the stand-in's gateway asks with.
constexpr const char* kPasswordPrompt = "Password:";
constexpr std::size_t kChallengeBytes = 16;

wire::Event event(std::int32_t code, std::int32_t result, std::int32_t v1 = 0, std::int32_t v2 = 0) {
  return wire::Event{code, result, v1, v2, {}};
}

std::vector<std::uint8_t> wideData(const std::u16string& s) {
  std::vector<std::uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> ansiData(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

std::uint32_t readNumber(ZANConfig& config, const char16_t* key, std::uint32_t fallback) {
  char16_t buffer[32] = {};
  std::uint32_t size = 32;
  if (config.GetString(key, buffer, size) != ZANCFG_OK || buffer[0] == 0) return fallback;
  std::uint32_t v = 0;
  for (const char16_t* p = buffer; *p != 0; ++p) {
    if (*p < u'0' || *p > u'9' || v > 100000) return fallback;
    v = v * 10 + static_cast<std::uint32_t>(*p - u'0');
  }
  return v;
}

std::uint64_t nowMs() { return plat::tickCount64(); }

// The capability bit the client reads is the one the drivers report.
static_assert(zanapi::kCapSignalStrength == RDN_CAP_SIGNAL_STRENGTH);

// A core out of descriptors cannot read a client's registration, the
// configuration or the accounts file, nor reach a client: what fails then
// is said to be for want of descriptors, not taken for a missing window or
// a wrong file, and no client is given up for it.
constexpr const char* kNoDescriptors = "the core has no descriptor left";
bool outOfDescriptors() { return !zanapi::descriptorsLeft(2); }

std::string hexText(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
  plat::osRandom(random.data(), random.size());
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : random) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

namespace {

// Signal strength can always be asked for: a driver without it answers 297
// with eErrNotSupported.
wire::Event capabilitiesEvent() {
  wire::Event e = event(eMsg_NetworkCapabilities, eOK);
  e.data = {static_cast<std::uint8_t>(zanapi::kCapSignalStrength), 0, 0, 0};
  return e;
}

// The same event as a block ready to send; it never changes.
struct CapabilitiesBlock {
  std::vector<std::uint8_t> bytes = wire::encode(capabilitiesEvent());
  plat::COPYDATASTRUCT cds{static_cast<std::uintptr_t>(eMsg_NetworkCapabilities),
                           static_cast<std::uint32_t>(bytes.size()), bytes.data()};
};
const CapabilitiesBlock& capabilitiesBlock() {
  static const CapabilitiesBlock block;
  return block;
}

}  // namespace

ApiServer::ApiServer(Core& core, Printer printer, Printer tracer)
    : core_(core), printer_(std::move(printer)), tracer_(std::move(tracer)) {
  outbox_ = std::make_unique<Outbox>(
      kDeliveryLanes, [this](plat::HWND client, const wire::Event& e) { return deliver(client, e); },
      [this](plat::HWND client) { dropClient(client, "does not take events", false); },
      [this](const std::string& line) {
        if (tracer_) tracer_(line);
        if (printer_) printer_(line);
      });
  outbox_->setDrainTime(kDeliverTimeoutMs);
  worker_ = plat::Thread::start([this]() -> std::uint32_t {
    workerLoop();
    return 0;
  });
  core_.setCopyDataHandler(
      [this](plat::WPARAM sender, const plat::COPYDATASTRUCT& cds) { return onCopyData(sender, cds); });
}

ApiServer::~ApiServer() {
  core_.setCopyDataHandler({});
  queue(Work{Work::Kind::Stop, 0, {}, {}, 0, {}});
  worker_.reset();  // waits for the worker, which closes the interface
  outbox_.reset();  // delivers what the clients are still owed
  if (dropped_ > 0 && printer_) printer_(std::to_string(dropped_) + " requests or reports dropped at exit");
}

plat::LRESULT ApiServer::onCopyData(plat::WPARAM sender, const plat::COPYDATASTRUCT& cds) {
  const auto request = wire::decodeRequest(cds.lpData, cds.cbData);
  if (!request) return wire::packAnswer(eErrInvalidParameter);
  const auto client = static_cast<plat::HWND>(sender);
  std::unique_lock lock(mutex_);
  if (shutDown_ || stopping_) return wire::packAnswer(eErrCoreNotStarted);
  switch (request->op) {
    case wire::kOpActiveInterface:
      return wire::packAnswer(eOK, openState_ == OpenState::Open ? 1 : 0);
    case wire::kOpOpenApi:
      if (request->value != kZanApiVersion) return wire::packAnswer(eErrVersion);
      // Events go to the client's receiving window: a shared window of
      // another process of this user (the platform speaks to no other).
      if (client == 0 || !plat::isSharedWindowHandle(client)) return wire::packAnswer(eErrInvalidParameter);
      if (!plat::isWindow(client)) {
        return wire::packAnswer(outOfDescriptors() ? eErrMemoryFailure : eErrInvalidParameter);
      }
      clients_.insert(client);
      return wire::packAnswer(eOK);
    case wire::kOpCloseApi:
      clients_.erase(client);
      signalAskers_.erase(client);
      outbox_->forget(client);
      return wire::packAnswer(eOK);
    default:
      break;
  }
  if (!clients_.count(client)) return wire::packAnswer(eErrNotInitialized);
  switch (request->op) {
    case wire::kOpOpenInterface:
      if (request->texts.empty() || request->texts[0].empty()) return wire::packAnswer(eErrInvalidParameter);
      if (handle_ != 0) return wire::packAnswer(eErrAlreadyConnected, handle_);
      handle_ = nextHandle_++;
      openState_ = OpenState::Opening;
      reachedOpen_ = false;
      linkEnded_ = false;
      break;
    case wire::kOpCapabilities:
      if (handle_ == 0 || request->value != handle_) return wire::packAnswer(eErrNoActiveInterface);
      // Answered here when nothing is queued or under way that could have
      // an event for the client before this one; the worker answers it else.
      if (work_.empty() && !working_ && outbox_->idle(client)) {
        lock.unlock();
        if (plat::sendNotifyMessage(client, plat::WM_COPYDATA, core_.mainWindow(),
                                    reinterpret_cast<plat::LPARAM>(&capabilitiesBlock().cds))) {
          return wire::packAnswer(eOK);
        }
        lock.lock();
        if (shutDown_ || stopping_) return wire::packAnswer(eErrCoreNotStarted);
      }
      break;
    case wire::kOpSignalStrength:
    case wire::kOpRedial:
      if (handle_ == 0 || request->value != handle_) return wire::packAnswer(eErrNoActiveInterface);
      break;
    case wire::kOpLogon:
      if (!request->texts.empty() && request->texts[0].size() > kMaxConnectionName)
        return wire::packAnswer(eErrInvalidParameter);
      break;
    case wire::kOpConnectionInfo:
    case wire::kOpLogoff:
    case wire::kOpShutdown:
    case wire::kOpAuthenticate:
    case wire::kOpChangePassword:
      break;
    default:
      return wire::packAnswer(eErrNotSupported);
  }
  const std::uint32_t handle = handle_;
  work_.push_back(Work{Work::Kind::Request, client, *request, {}, 0, {}});
  lock.unlock();
  changed_.notify_all();
  return wire::packAnswer(eOK, request->op == wire::kOpOpenInterface ? handle : 0);
}

void ApiServer::queue(Work work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  changed_.notify_all();
}

void ApiServer::workerLoop() {
  for (;;) {
    std::optional<Work> work;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(kClientCheckMs), [this] { return !work_.empty(); });
      if (!work_.empty()) {
        work = std::move(work_.front());
        work_.pop_front();
      }
      working_ = work.has_value();
    }
    if (!work) {
      // Idle: look for clients that went away without a word.
      dropDeadClients();
    } else {
      if (work->kind == Work::Kind::Stop) break;
      switch (work->kind) {
        case Work::Kind::Request:
          handleRequest(work->client, work->request);
          break;
        case Work::Kind::Driver:
          // What an interface reported before it was closed is no news.
          if (work->generation == generation_) handleDriver(work->seen);
          break;
        case Work::Kind::OpenLocal:
        case Work::Kind::CloseLocal:
        case Work::Kind::Stop:
          break;
      }
      if (work->done) work->done(true);
    }
    redialTick();
    {
      std::lock_guard lock(mutex_);
      working_ = false;
    }
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped_ += work_.size();
    for (auto& w : work_) {
      if (w.done) w.done(false);
    }
    work_.clear();
  }
  stopInterface();
}

std::optional<eRC> ApiServer::openInterface(const std::u16string& section, std::string* error) {
  {
    std::lock_guard lock(mutex_);
    if (handle_ != 0) {
      if (error != nullptr) *error = "an interface is open already";
      return std::nullopt;
    }
    handle_ = nextHandle_++;
    openState_ = OpenState::Opening;
    reachedOpen_ = false;
    linkEnded_ = false;
  }
  std::optional<eRC> result;
  std::string why;
  plat::Event done(plat::Event::ManualReset);
  Work w{Work::Kind::OpenLocal, 0, {}, {}, 0, {}};
  // Run on the worker like a client's open, so the interface has one owner.
  why = "the core is closing";
  w.done = [&](bool run) {
    if (run) {
      section_ = section;
      extra_.clear();
      hasExtra_ = false;
      result = startInterface(&why);
    }
    done.set();
  };
  queue(std::move(w));
  plat::waitForSingle(done, plat::INFINITE);
  if (!result && error != nullptr) *error = why;
  return result;
}

bool ApiServer::sendPacket(std::string_view bytes) {
  std::lock_guard lock(ifaceMutex_);
  return iface_ && iface_->sendPacket(bytes);
}

ApiServer::OpenState ApiServer::waitUntilOpen(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [this] { return openState_ != OpenState::Opening || reachedOpen_ || stopping_; });
  return reachedOpen_ ? OpenState::Open : openState_;
}

bool ApiServer::waitForLogon(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return loggedOn_; });
}

std::vector<std::string> ApiServer::receivedPackets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

void ApiServer::keepPackets() {
  std::lock_guard lock(mutex_);
  keepPackets_ = true;
}

std::uint64_t ApiServer::packetCount() const {
  std::lock_guard lock(mutex_);
  return packetCount_;
}

bool ApiServer::waitForPackets(std::size_t n, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [this, n] { return packets_.size() >= n || linkEnded_ || stopping_; });
  return packets_.size() >= n;
}

bool ApiServer::linkEnded() const {
  std::lock_guard lock(mutex_);
  return linkEnded_;
}

std::string ApiServer::lastFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

bool ApiServer::closeInterface() {
  bool confirmed = false;
  plat::Event done(plat::Event::ManualReset);
  Work w{Work::Kind::CloseLocal, 0, {}, {}, 0, {}};
  w.done = [&](bool run) {
    if (run) {
      bool open = false;
      {
        std::lock_guard lock(ifaceMutex_);
        open = iface_ != nullptr;
      }
      confirmed = !open || stopInterface();
    }
    done.set();
  };
  queue(std::move(w));
  plat::waitForSingle(done, plat::INFINITE);
  return confirmed;
}

// Starts the driver for section_ (worker only). Its reports come back
// through the queue, tagged with this interface's generation.
std::optional<eRC> ApiServer::startInterface(std::string* error) {
  const std::uint64_t generation = ++generation_;
  auto observer = [this, generation](const Seen& seen) {
    if (printer_) printer_(describe(seen));
    Work w{Work::Kind::Driver, 0, {}, seen, generation, {}};
    queue(std::move(w));
  };
  startShortOfDescriptors_ = false;
  auto iface = Interface::open(section_, hasExtra_ ? extra_.c_str() : nullptr, observer, error);
  if (!iface) {
    if (outOfDescriptors()) {
      startShortOfDescriptors_ = true;
      if (error != nullptr) *error = std::string(kNoDescriptors) + " (" + *error + ")";
    }
    setOpenState(OpenState::Failed);
    return std::nullopt;
  }
  // The server follows the driver through its observer: the interface's
  // own record would grow by every packet of the run.
  iface->keepRecords(false);
  const eRC rc = iface->initResult();
  if (!startedOrPending(rc)) {
    std::string why = "the driver refused to start: " + zan::rcName(rc);
    if (outOfDescriptors()) {
      startShortOfDescriptors_ = true;
      why += " (" + std::string(kNoDescriptors) + ")";
    } else if (const std::string line = modemLineProblem(section_); !line.empty()) {
      why += " (" + line + ")";
    }
    std::lock_guard lock(mutex_);
    lastFailure_ = why;
  }
  if (printer_) {
    printer_("opened " + plat::utf16ToUtf8(section_) + ": RDNInit returned " + std::to_string(static_cast<int>(rc)));
  }
  {
    std::lock_guard lock(ifaceMutex_);
    iface_ = std::move(iface);
  }
  if (!startedOrPending(rc)) {
    stopInterface();
    setOpenState(OpenState::Failed);
  }
  return rc;
}

// Closes the interface in order (worker only); true when the driver
// confirmed the close.
bool ApiServer::stopInterface() {
  std::unique_ptr<Interface> iface;
  {
    std::lock_guard lock(ifaceMutex_);
    iface = std::move(iface_);
  }
  if (!iface) return false;
  ++generation_;  // what it still reports is no news
  // Who waits for a signal strength hears that there is none for now.
  answerSignalAskers(event(eMsg_SignalStrength, eErrNotInitialized));
  return iface->shutdown(kCloseWaitMs);
}

void ApiServer::setOpenState(OpenState state) {
  {
    std::lock_guard lock(mutex_);
    openState_ = state;
    if (state == OpenState::Open) reachedOpen_ = true;
    if (state == OpenState::Failed || state == OpenState::None) {
      handle_ = 0;
      linkEnded_ = true;
      loggedOn_ = false;
    }
  }
  changed_.notify_all();
}

void ApiServer::handleRequest(plat::HWND client, const wire::Request& r) {
  switch (r.op) {
    case wire::kOpConnectionInfo: {
      wire::Event e = event(eMsg_ConnectionInfo, eOK);
      bool on = false;
      {
        std::lock_guard lock(mutex_);
        on = loggedOn_;
      }
      e.data.resize(zanapi::kConnectionNameOffset);
      e.data[0] = static_cast<std::uint8_t>(on ? zanapi::kStateLoggedOn : zanapi::kStateNothingOpen);
      if (on) {
        const auto name = wideData(connection_);
        e.data.insert(e.data.end(), name.begin(), name.end());
      }
      sendTo(client, e);
      break;
    }
    case wire::kOpOpenInterface: {
      section_ = r.texts[0];
      hasExtra_ = r.present.size() > 1 && r.present[1];
      extra_ = hasExtra_ ? r.texts[1] : std::u16string();
      std::string error;
      const auto rc = startInterface(&error);
      if (!rc) {
        if (printer_) printer_(shownText("cannot open " + plat::utf16ToUtf8(section_) + ": " + error));
        broadcast(event(eMsg_OpenInterface, startShortOfDescriptors_ ? eErrMemoryFailure : eErrInvalidConfiguration));
      } else if (!startedOrPending(*rc)) {
        if (printer_) printer_(shownText("cannot open " + plat::utf16ToUtf8(section_) + ": " + lastFailure()));
        broadcast(event(eMsg_OpenInterface, startShortOfDescriptors_ ? eErrMemoryFailure : eErrModemInitFailed));
      }
      break;
    }
    case wire::kOpCapabilities:
      sendTo(client, capabilitiesEvent());
      break;
    case wire::kOpSignalStrength: {
      // The answer goes to whoever asked: the driver's, or ours when none
      // can be had (not yet, while no driver runs or it still starts; never,
      // when it refuses).
      bool running = false;
      bool asked = false;
      bool open = false;
      {
        std::lock_guard lock(mutex_);
        open = openState_ == OpenState::Open;
      }
      {
        // A driver still starting has no line to ask the modem over: it
        // hears nothing of the question until it reported the open.
        std::lock_guard lock(ifaceMutex_);
        running = iface_ != nullptr && open;
        asked = running && iface_->request(eMsg_SignalStrength);
      }
      if (asked) {
        std::lock_guard lock(mutex_);
        signalAskers_.insert(client);
      } else {
        sendTo(client, event(eMsg_SignalStrength, running ? eErrNotSupported : eErrNotInitialized));
      }
      break;
    }
    case wire::kOpRedial:
      if (redial_ == Redial::Waiting) redialDue_ = nowMs();  // now, not at the countdown's end
      break;
    case wire::kOpLogon:
      handleLogon(client, r);
      break;
    case wire::kOpAuthenticate:
      handleAuthenticate(client, r);
      break;
    case wire::kOpChangePassword:
      handleChangePassword(client, r);
      break;
    case wire::kOpLogoff: {
      {
        std::lock_guard lock(mutex_);
        loggedOn_ = false;
      }
      pending_.reset();
      stage_ = Stage::None;
      broadcast(event(eMsg_Logoff, eOK));
      break;
    }
    case wire::kOpShutdown: {
      redial_ = Redial::Idle;
      stopInterface();
      setOpenState(OpenState::None);
      broadcast(event(eMsg_Shutdown, eOK));
      {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        clients_.clear();
      }
      core_.requestClose();
      break;
    }
    default:
      break;
  }
}

void ApiServer::handleLogon(plat::HWND client, const wire::Request& r) {
  std::string account = r.texts.size() > 1 ? plat::utf16ToUtf8(r.texts[1]) : std::string();
  std::string password = r.texts.size() > 2 ? plat::utf16ToUtf8(r.texts[2]) : std::string();
  bool open = false;
  {
    std::lock_guard lock(mutex_);
    open = openState_ == OpenState::Open;
  }
  stage_ = Stage::None;
  pending_.reset();
  // The session's name changes only with a logon that succeeds.
  pendingConnection_ = r.texts.empty() ? std::u16string() : r.texts[0];
  std::string error;
  if (!open) {
    sendTo(client, logonEvent(eErrNoActiveInterface));
  } else if (account.empty() || account.size() > kMaxLogonField || password.size() > Accounts::kMaxPassword) {
    sendTo(client, logonEvent(eErrInvalidParameter));
  } else if (!accounts_.load(&error)) {
    // Read at each logon, as an administrator may have changed it; one that
    // is refused serves no logon until it is put right.
    const bool few = outOfDescriptors();
    if (few) error = std::string(kNoDescriptors) + " (" + error + ")";
    if (printer_) printer_("accounts: " + error);
    if (tracer_) tracer_("logon refused: " + error);
    broadcast(logonEvent(few ? eErrMemoryFailure : eErrInvalidConfiguration));
  } else {
    const auto a = accounts_.find(account);
    if (!a) {
      broadcast(logonEvent(eErrAccountUnknown));
    } else if (!accounts_.checkPassword(*a, password)) {
      broadcast(logonEvent(eErrPassword));
    } else if (a->mustChange) {
      pending_ = a;
      stage_ = Stage::MustChange;
      broadcast(logonEvent(eErrForcePasswordChange));
    } else if (a->challenge == Account::Challenge::None) {
      loggedOn(eMsg_Logon);
    } else {
      pending_ = a;
      stage_ = a->challenge == Account::Challenge::Prompt ? Stage::Prompt : Stage::Password;
      // The prompt comes with the authentication's answers; the logon's
      // answer names the connection.
      broadcast(logonEvent(eErrForceRadiusAuthentication));
    }
  }
  plat::secureWipe(password.data(), password.size());
}

void ApiServer::handleAuthenticate(plat::HWND client, const wire::Request& r) {
  std::string first = r.texts.size() > 0 ? plat::utf16ToUtf8(r.texts[0]) : std::string();
  std::string second = r.texts.size() > 1 ? plat::utf16ToUtf8(r.texts[1]) : std::string();
  if (!pending_ || (stage_ != Stage::Prompt && stage_ != Stage::Password && stage_ != Stage::Challenge)) {
    sendTo(client, event(eMsg_RadiusAuthentication, eErrBadState));
  } else if (stage_ == Stage::Challenge) {
    const auto check = accounts_.checkCertificate(first, second, challenge_, pending_->id);
    challenge_.clear();
    if (check == Accounts::CertCheck::Good) {
      loggedOn(eMsg_RadiusAuthentication);
    } else {
      if (printer_) printer_("certificate logon refused (" + std::to_string(static_cast<int>(check)) + ")");
      // A new challenge only after the password again.
      stage_ = Stage::Password;
      challenge(eMsg_RadiusAuthentication, eErrAuthorizationRequired, kPasswordPrompt);
    }
  } else if (first != pending_->id || !accounts_.checkPassword(*pending_, second)) {
    challenge(eMsg_RadiusAuthentication, eErrPassword, kPasswordPrompt);
  } else if (stage_ == Stage::Prompt) {
    loggedOn(eMsg_RadiusAuthentication);
  } else {
    challenge_ = hexText(kChallengeBytes);
    stage_ = Stage::Challenge;
    challenge(eMsg_RadiusAuthentication, eErrRadiusAuthenticationChallenge, challenge_);
  }
  plat::secureWipe(second.data(), second.size());
}

void ApiServer::handleChangePassword(plat::HWND client, const wire::Request& r) {
  std::string current = r.texts.size() > 0 ? plat::utf16ToUtf8(r.texts[0]) : std::string();
  std::string next = r.texts.size() > 1 ? plat::utf16ToUtf8(r.texts[1]) : std::string();
  if (!pending_ || stage_ != Stage::MustChange) {
    sendTo(client, event(eMsg_ChangePassword, eErrBadState));
  } else if (!accounts_.checkPassword(*pending_, current)) {
    broadcast(event(eMsg_ChangePassword, eErrPassword));
  } else if (next.empty() || next.size() > Accounts::kMaxPassword || next == current) {
    broadcast(event(eMsg_ChangePassword, eErrInvalidNewPassword));
  } else {
    std::string error;
    if (!accounts_.changePassword(pending_->id, next, &error)) {
      const bool few = outOfDescriptors();
      if (few) error = std::string(kNoDescriptors) + " (" + error + ")";
      if (printer_) printer_("accounts: " + error);
      broadcast(event(eMsg_ChangePassword, few ? eErrMemoryFailure : eErrFailed));
    } else if (pending_->challenge == Account::Challenge::None) {
      loggedOn(eMsg_ChangePassword);
    } else {
      pending_ = accounts_.find(pending_->id);
      stage_ = pending_->challenge == Account::Challenge::Prompt ? Stage::Prompt : Stage::Password;
      challenge(eMsg_ChangePassword, eErrForceRadiusAuthentication, kPasswordPrompt);
    }
  }
  plat::secureWipe(current.data(), current.size());
  plat::secureWipe(next.data(), next.size());
}

void ApiServer::challenge(std::int32_t code, std::int32_t result, std::string_view text) {
  wire::Event e = event(code, result);
  e.data = ansiData(text);
  broadcast(e);
}

wire::Event ApiServer::logonEvent(std::int32_t result) const {
  wire::Event e = event(eMsg_Logon, result);
  e.data = wideData(pendingConnection_);
  return e;
}

void ApiServer::loggedOn(std::int32_t code) {
  pending_.reset();
  stage_ = Stage::None;
  connection_ = pendingConnection_;
  {
    std::lock_guard lock(mutex_);
    loggedOn_ = true;
  }
  changed_.notify_all();
  wire::Event e = event(code, eOK);
  e.data = wideData(connection_);
  broadcast(e);
}

void ApiServer::handleDriver(const Seen& seen) {
  if (seen.kind == Seen::Kind::Packet) {
    {
      std::lock_guard lock(mutex_);
      ++packetCount_;
      if (keepPackets_) packets_.push_back(seen.bytes());
    }
    changed_.notify_all();
    return;
  }
  const auto type = seen.type;
  // Open before the clients hear so: one that asks at once finds it open.
  if (type == eMsg_OpenInterface && seen.rc == eOK) setOpenState(OpenState::Open);
  if ((type == eMsg_OpenInterface && seen.rc != eOK) || type == eMsg_CloseInterface || type == eMsg_CloseMe) {
    std::lock_guard lock(mutex_);
    if (!reachedOpen_) {
      lastFailure_ = "the driver reported " + zan::msgName(type) + " with " + zan::rcName(seen.rc);
      if (!seen.data.empty() && type != eMsg_OpenInterface) lastFailure_ += " (" + plat::utf16ToUtf8(seen.text()) + ")";
      if (type == eMsg_OpenInterface) {
        if (const std::string line = modemLineProblem(section_); !line.empty()) lastFailure_ += " (" + line + ")";
      }
    }
  }
  // Driver-level codes never leave the core.
  if (type > eMsg_Unassigned && type < eMsg_StatusBlock) {
    wire::Event e = event(type, seen.rc, seen.value1, seen.value2);
    if (type == eMsg_NetworkCapabilities || type == eMsg_NetworkMessage) e.data = seen.data;
    if (e.data.size() > wire::kMaxEventData) e.data.resize(wire::kMaxEventData);
    if (type == eMsg_SignalStrength) {
      answerSignalAskers(e);
    } else {
      broadcast(e);
    }
  }
  OpenState state = OpenState::None;
  {
    std::lock_guard lock(mutex_);
    state = openState_;
  }
  if (type == eMsg_OpenInterface) {
    if (seen.rc == eOK) {
      if (redial_ == Redial::Dialing) {
        redial_ = Redial::Idle;
        broadcast(event(eMsg_RedialAttempt, eOperationPending));  // redialing over
      }
    } else if (redial_ == Redial::Dialing) {
      nextRedial();
    } else {
      stopInterface();
      setOpenState(OpenState::Failed);
    }
  } else if (type == eMsg_CloseInterface || type == eMsg_CloseMe) {
    if (redial_ == Redial::Dialing) {
      nextRedial();
    } else if (state == OpenState::Open) {
      lineLost();
    } else {
      stopInterface();
      setOpenState(OpenState::Failed);
    }
  }
}

// The line was lost: redial when the connection's settings allow it
// ("RedialAttempts", "RedialSeconds" of the connection's section: the one
// logged on, else the product's current connection, which the dialer names
// before it opens the interface).
void ApiServer::lineLost() {
  {
    std::lock_guard lock(mutex_);
    loggedOn_ = false;
  }
  ZANConfig config;
  std::u16string conn = connection_;
  if (conn.empty()) {
    config.SetSection(u"ZANDOR");
    char16_t current[128] = {};
    std::uint32_t size = 128;
    if (config.GetString(u"CurrentConnection", current, size) == ZANCFG_OK) conn = current;
  }
  redialLimit_ = kDefaultRedialAttempts;
  redialSeconds_ = kDefaultRedialSeconds;
  if (!conn.empty()) {
    config.SetSection(conn.c_str());
    redialLimit_ = std::min<std::uint32_t>(readNumber(config, u"RedialAttempts", kDefaultRedialAttempts), 0xFFFF);
    redialSeconds_ = readNumber(config, u"RedialSeconds", kDefaultRedialSeconds);
  }
  if (redialLimit_ == 0) {
    stopInterface();
    setOpenState(OpenState::None);
    return;
  }
  redialAttempt_ = 0;
  nextRedial();
}

// Announces the next attempt and waits for its time, or gives up after the
// last one.
void ApiServer::nextRedial() {
  stopInterface();
  if (redialAttempt_ >= redialLimit_) {
    giveUp();
    return;
  }
  ++redialAttempt_;
  redial_ = Redial::Waiting;
  redialDue_ = nowMs() + 1000ull * redialSeconds_;
  {
    std::lock_guard lock(mutex_);
    openState_ = OpenState::Opening;
  }
  const auto v2 = static_cast<std::int32_t>((redialAttempt_ << 16) | (redialLimit_ & 0xFFFF));
  broadcast(event(eMsg_RedialAttempt, eOK, static_cast<std::int32_t>(redialSeconds_), v2));
}

void ApiServer::redialTick() {
  if (redial_ != Redial::Waiting || nowMs() < redialDue_) return;
  redial_ = Redial::Dialing;
  std::string error;
  const auto rc = startInterface(&error);
  if (!rc || !startedOrPending(*rc)) {
    if (printer_ && !rc) printer_(shownText("redial: " + error));
    nextRedial();
  }
}

void ApiServer::giveUp() {
  redial_ = Redial::Idle;
  broadcast(event(eMsg_RedialAttempt, eOperationPending));  // redialing over
  broadcast(event(eMsg_CloseInterface, eOK));
  setOpenState(OpenState::None);
}

void ApiServer::answerSignalAskers(const wire::Event& e) {
  std::set<plat::HWND> askers;
  {
    std::lock_guard lock(mutex_);
    askers.swap(signalAskers_);
  }
  for (plat::HWND c : askers) sendTo(c, e);
}

void ApiServer::sendTo(plat::HWND client, const wire::Event& e) {
  if (e.data.size() > wire::kMaxEventData || wire::encode(e).size() > plat::kMaxCopyDataBytes) {
    // Too large to travel: the client hears of the failure, not nothing.
    const std::string why = "event " + std::to_string(e.code) + " with " + std::to_string(e.data.size()) +
                            " bytes of data is too large to send: answered eErrBufferTooSmall";
    if (tracer_) tracer_(why);
    if (printer_) printer_(why);
    sendTo(client, event(e.code, eErrBufferTooSmall));
    return;
  }
  outbox_->post(client, e);
}

// On an outbox lane. A client that cannot be reached for want of
// descriptors here is not given up: its event waits for one.
Outbox::Result ApiServer::deliver(plat::HWND client, const wire::Event& e) {
  const auto block = wire::encode(e);
  plat::COPYDATASTRUCT cds;
  cds.dwData = static_cast<std::uintptr_t>(e.code);
  cds.cbData = static_cast<std::uint32_t>(block.size());
  cds.lpData = block.data();
  const auto answer = plat::sendMessageTimeout(client, plat::WM_COPYDATA, core_.mainWindow(),
                                               reinterpret_cast<plat::LPARAM>(&cds), kDeliverTimeoutMs);
  if (answer) return Outbox::Result::Delivered;
  return outOfDescriptors() ? Outbox::Result::NoDescriptor : Outbox::Result::Gone;
}

void ApiServer::broadcast(const wire::Event& e) {
  std::vector<plat::HWND> clients;
  {
    std::lock_guard lock(mutex_);
    clients.assign(clients_.begin(), clients_.end());
  }
  for (plat::HWND c : clients) sendTo(c, e);
}

void ApiServer::dropDeadClients() {
  std::vector<plat::HWND> clients;
  {
    std::lock_guard lock(mutex_);
    clients.assign(clients_.begin(), clients_.end());
  }
  bool shortOfDescriptors = false;
  for (plat::HWND c : clients) {
    if (plat::isWindow(c)) continue;
    if (outOfDescriptors()) {
      shortOfDescriptors = true;
    } else {
      dropClient(c, "is gone");
    }
  }
  // Said once for each time the core runs short, not at every look.
  if (shortOfDescriptors && !sweepShort_) {
    const std::string line = std::string("clients kept: ") + kNoDescriptors + " to look at their windows";
    if (tracer_) tracer_(line);
    if (printer_) printer_(line);
  }
  sweepShort_ = shortOfDescriptors;
}

void ApiServer::dropClient(plat::HWND client, const char* why, bool forgetQueued) {
  bool served = false;
  {
    std::lock_guard lock(mutex_);
    served = clients_.erase(client) > 0;
    signalAskers_.erase(client);
  }
  if (forgetQueued) outbox_->forget(client);
  if (!served) return;
  char handle[16];
  std::snprintf(handle, sizeof handle, "%08x", static_cast<unsigned>(client));
  const std::string line = std::string("client window ") + handle + " " + why + ": no longer served";
  if (tracer_) tracer_(line);
  if (printer_) printer_(line);
}

}  // namespace zansvc
