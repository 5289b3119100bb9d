// Scripted dial-up networking: connections, dial scripts and the notifier
// thread that plays them.
#include "plat/rasfake.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <utility>

#include "core.h"
#include "plat/clock.h"
#include "plat/winconst.h"

namespace plat {

namespace {

// Handles are process-wide and never reused, so a stale one finds nothing.
std::atomic<HRASCONN> g_nextHandle{0x52A0001};

HRASCONN newHandle() { return g_nextHandle.fetch_add(1, std::memory_order_relaxed); }

// A step that carries an error, or reaches Connected, is the last one dial queues for a
// connection; any later steps of the outcome are dropped.
bool ends(const ScriptedRas::Step& s) { return s.error != 0 || s.state == RASCS_Connected; }

}  // namespace

// The first three steps are due at dial time and Connected comes delayMs later, since dial adds
// each step's delay to a running due time: with 500, three notifications at once and Connected 500
// ms after.
ScriptedRas::Outcome ScriptedRas::connects(std::uint32_t delayMs) {
  return Outcome{0, {{RASCS_OpenPort, 0, 0}, {RASCS_ConnectDevice, 0, 0}, {RASCS_Authenticate, 0, 0},
                     {RASCS_Connected, 0, delayMs}}};
}

// The outcome ends at Authenticate with the error after delayMs; with no Connected step, bringUp
// never runs for it.
ScriptedRas::Outcome ScriptedRas::fails(DWORD error, std::uint32_t delayMs) {
  return Outcome{0, {{RASCS_OpenPort, 0, 0}, {RASCS_ConnectDevice, 0, 0}, {RASCS_Authenticate, error, delayMs}}};
}

// With a nonzero result and no steps, dial returns the result itself and makes no connection; a
// zero result would make one that never gets a notification.
ScriptedRas::Outcome ScriptedRas::refused(DWORD result) { return Outcome{result, {}}; }

// The notifier is stopped first because a bring-up on its thread may still wait on abandonFd_.
ScriptedRas::~ScriptedRas() {
  stopNotifier();
  if (abandonFd_ >= 0) ::close(abandonFd_);
}

// The thread is moved out under m_ but joined without it, since deliverLoop must take m_ again to
// see stopping_ and leave its loop.
void ScriptedRas::stopNotifier() {
  std::thread t;
  {
    Lock l(m_);
    stopping_ = true;
    // A link being made would hold the join up for as long as its outside
    // commands take.
    if (bringingUp_ != 0) abandonBringUpLocked();
    t = std::move(thread_);
  }
  // Woken after the lock is released, so a loop asleep in its wait rechecks stopping_ at once.
  wake();
  if (!t.joinable()) return;
  // Ending from a notification would join the thread from itself.
  if (t.get_id() == std::this_thread::get_id()) {
    // When the notifier returns, the loop retakes m_, sees stopping_ and ends by itself.
    t.detach();
  } else {
    t.join();
  }
}

void ScriptedRas::wake() { wake_.set(); }

// Caller holds m_. The flag stops a bring-up between its steps; adding one to the eventfd makes it
// readable, which wakes runCommand's wait and kills the command under way.
void ScriptedRas::abandonBringUpLocked() {
  abandoned_ = true;
  if (abandonFd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter is readable already.
  [[maybe_unused]] const auto n = ::write(abandonFd_, &one, sizeof one);
}

// Read under m_ because hangUp and stopNotifier set the flag from other threads while the bring-up
// runs unlocked.
bool ScriptedRas::bringUpAbandoned() const {
  Lock l(m_);
  return abandoned_;
}

// Caller holds m_. Every call is counted; a failure set by failNext is returned for its count of
// calls and then removed. With failNext(HangUp, 5, 2) the first two hang-ups return 5 and the
// third proceeds. A count of zero or less never fails.
DWORD ScriptedRas::injected(Function function) {
  ++calls_[function];
  auto it = failures_.find(function);
  if (it == failures_.end() || it->second.second <= 0) return 0;
  const DWORD e = it->second.first;
  if (--it->second.second == 0) failures_.erase(it);
  return e;
}

// The entry is checked only when entries were added and a name is given. Each dial takes the next
// scripted outcome in order; once the script is used up, dials connect.
DWORD ScriptedRas::prepareDial(const RasDialParams& params, Outcome& outcome) {
  Lock l(m_);
  if (!params.entryName.empty() && !entries_.empty() && !entries_.count(params.entryName)) {
    return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  }
  if (script_.empty()) {
    outcome = connects();
  } else {
    outcome = std::move(script_.front());
    script_.pop_front();
  }
  return 0;
}

// No link is made: a device name set beforehand is kept, otherwise "ras0".
DWORD ScriptedRas::bringUp(const Connection& connection, std::string& deviceName) {
  deviceName = connection.deviceName.empty() ? "ras0" : connection.deviceName;
  return 0;
}

DWORD ScriptedRas::tearDown(const Connection&) { return 0; }

DWORD ScriptedRas::linkError(const Connection&) { return 0; }

// Recording, injected failures and the stop check happen under m_; prepareDial runs without it,
// since an override may read files and take its own locks.
DWORD ScriptedRas::dial(const RasDialExtensions*, const RasDialParams& params, RASDIALFUNC1 notifier,
                        HRASCONN& connection) {
  {
    Lock l(m_);
    if (keepRecords_) dials_.push_back(params);
    if (DWORD e = injected(Function::Dial)) return e;
    if (stopping_) return RAS_ERROR_PORT_NOT_AVAILABLE;
  }
  Outcome outcome;
  if (DWORD e = prepareDial(params, outcome)) return e;
  if (outcome.result) return outcome.result;

  // stopping_ is checked again because m_ was released while prepareDial ran.
  Lock l(m_);
  if (stopping_) return RAS_ERROR_PORT_NOT_AVAILABLE;
  Connection c;
  c.handle = newHandle();
  c.entryName = params.entryName;
  c.phoneNumber = params.phoneNumber;
  c.notifier = notifier;
  connections_[c.handle] = c;
  // Delays add up: steps with 0, 0, 0 and 500 ms are due at now, now, now and now+500.
  std::uint64_t due = tickCount64();
  for (const Step& s : outcome.steps) {
    due += s.delayMs;
    pending_.push_back(Pending{c.handle, s, due});
    if (ends(s)) break;
  }
  connection = c.handle;
  ensureThreadLocked();
  wake();
  return 0;
}

// ready lives on this stack and the thread holds it by reference, so started.wait() is needed
// before returning. Holding m_ here does not block the thread, which takes m_ only after
// set_value.
void ScriptedRas::ensureThreadLocked() {
  if (thread_.joinable() || stopping_) return;
  // Without it a bring-up still stops between its steps, only not inside one.
  if (abandonFd_ < 0) abandonFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // The thread's platform state is made before the dial returns: made on
    // its first wait, the registration of its clean-up at thread exit takes
    // the dynamic loader's lock, which a module unload that joins this
    // thread already holds.
    plat::detail::selfShared();
    ready.set_value();
    deliverLoop();
  });
  started.wait();
}

void ScriptedRas::deliverLoop() {
  // Named so that a look at the process can tell it from other threads.
  ::pthread_setname_np(::pthread_self(), "rasnotify");
  Lock l(m_);
  while (!stopping_) {
    // The earliest due notification; steps of one connection keep their order.
    auto next = pending_.end();
    // The strict < keeps the first-queued of steps with equal due times, so steps queued at the
    // same time are delivered in queue order.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (next == pending_.end() || it->due < next->due) next = it;
    }
    // Nothing due yet: idle_ is notified so waitIdle can see that no delivery is in progress, then
    // the thread sleeps until the earliest due time (capped at 0x7FFFFFFF ms) or a wake.
    if (next == pending_.end() || next->due > tickCount64()) {
      const std::uint64_t now = tickCount64();
      const std::uint32_t wait =
          next == pending_.end() ? INFINITE : static_cast<std::uint32_t>(std::min<std::uint64_t>(next->due - now, 0x7FFFFFFF));
      idle_.notify_all();
      l.unlock();
      waitForSingle(wake_, wait);
      l.lock();
      continue;
    }
    // Copied before erase, which would invalidate next.
    Pending p = *next;
    pending_.erase(next);
    auto c = connections_.find(p.handle);
    // The connection was hung up or is unknown; its step is dropped.
    if (c == connections_.end()) continue;
    DWORD error = p.step.error;
    // bringUp runs without m_ on a copy, since hangUp may erase the map entry while the link is
    // being made.
    if (p.step.state == RASCS_Connected && !error) {
      Connection copy = c->second;
      delivering_ = true;
      bringingUp_ = p.handle;
      // The flag is cleared and the eventfd drained (a nonblocking read of an empty counter simply
      // fails), so an abandonment left from an earlier bring-up does not stop this one.
      abandoned_ = false;
      if (abandonFd_ >= 0) {
        std::uint64_t drained;
        [[maybe_unused]] const auto n = ::read(abandonFd_, &drained, sizeof drained);
      }
      l.unlock();
      std::string device;
      error = bringUp(copy, device);
      l.lock();
      delivering_ = false;
      bringingUp_ = 0;
      // The notifier belongs to a module that may be going away.
      if (stopping_) break;
      // Found again because the map may have changed while m_ was released.
      c = connections_.find(p.handle);
      if (c == connections_.end()) {
        // Hung up while the link was being made: undo it.
        if (!error) {
          copy.deviceName = device;
          l.unlock();
          tearDown(copy);
          l.lock();
        }
        continue;
      }
      // A bring-up error replaces the step's zero error, so the Connected notification carries the
      // failure code.
      if (!error) c->second.deviceName = device;
    }
    c->second.state = p.step.state;
    c->second.error = error;
    RASDIALFUNC1 notifier = c->second.notifier;
    if (!notifier) continue;
    delivering_ = true;
    l.unlock();
    // Called without m_ so the callback may call hangUp, connectStatus or stopNotifier on this
    // object.
    notifier(p.handle, WM_RASDIALEVENT, p.step.state, error, 0);
    l.lock();
    delivering_ = false;
    ++delivered_;
  }
  // Cleared and notified on exit so that waitIdle does not wait on a thread that is gone.
  delivering_ = false;
  idle_.notify_all();
}

DWORD ScriptedRas::enumConnections(std::vector<RasConnection>& out) {
  Lock l(m_);
  if (DWORD e = injected(Function::EnumConnections)) return e;
  out.clear();
  for (const auto& [h, c] : connections_) {
    out.push_back(RasConnection{h, c.entryName, "modem", c.deviceName});
  }
  return 0;
}

// linkError runs without m_, since an override may query the kernel and take its own locks; the
// entry is found again afterwards because it may have been hung up meanwhile. A loss is kept as
// Disconnected, so later calls skip linkError.
DWORD ScriptedRas::connectStatus(HRASCONN connection, RasConnStatus& out) {
  Connection copy;
  {
    Lock l(m_);
    if (DWORD e = injected(Function::ConnectStatus)) return e;
    auto it = connections_.find(connection);
    if (it == connections_.end()) return ERROR_INVALID_HANDLE;
    copy = it->second;
  }
  if (copy.state == RASCS_Connected && !copy.error) {
    if (DWORD lost = linkError(copy)) {
      Lock l(m_);
      auto it = connections_.find(connection);
      if (it != connections_.end()) {
        it->second.state = RASCS_Disconnected;
        it->second.error = lost;
        copy = it->second;
      }
    }
  }
  out = RasConnStatus{copy.state, copy.error, "modem", copy.deviceName, copy.phoneNumber};
  return 0;
}

// The queued steps of the connection are dropped. If its link is still being made, the device name
// is empty here (it is set only after bringUp), so the notifier undoes the link instead.
DWORD ScriptedRas::hangUp(HRASCONN connection) {
  Connection gone;
  {
    Lock l(m_);
    if (DWORD e = injected(Function::HangUp)) return e;
    auto it = connections_.find(connection);
    if (it == connections_.end()) return ERROR_INVALID_HANDLE;
    gone = std::move(it->second);
    connections_.erase(it);
    if (keepRecords_) hangUps_.push_back(connection);
    std::erase_if(pending_, [&](const Pending& p) { return p.handle == connection; });
    // Hang-up stops a link still being made; the notifier undoes it.
    if (bringingUp_ == connection) abandonBringUpLocked();
    idle_.notify_all();
  }
  // The connection is gone either way; a link left standing is the error.
  if (!gone.deviceName.empty()) return tearDown(gone);
  return 0;
}

DWORD ScriptedRas::entryProperties(const std::string& entry, RasEntry& out) {
  Lock l(m_);
  if (DWORD e = injected(Function::EntryProperties)) return e;
  auto it = entries_.find(entry);
  if (it == entries_.end()) return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  out = it->second;
  return 0;
}

DWORD ScriptedRas::enumEntries(std::vector<std::string>& out) {
  Lock l(m_);
  if (DWORD e = injected(Function::EnumEntries)) return e;
  out.clear();
  for (const auto& [name, e] : entries_) out.push_back(name);
  return 0;
}

void ScriptedRas::addEntry(const std::string& name, const RasEntry& entry) {
  Lock l(m_);
  entries_[name] = entry;
}

// The connection gets no queued steps and no notifier, and does not start the notifier thread.
HRASCONN ScriptedRas::addConnection(const std::string& entryName, RASCONNSTATE state,
                                    const std::string& deviceName) {
  Lock l(m_);
  Connection c;
  c.handle = newHandle();
  c.entryName = entryName;
  c.state = state;
  c.deviceName = deviceName;
  connections_[c.handle] = c;
  return c.handle;
}

// Appended behind any outcomes not yet used; prepareDial takes them front first.
void ScriptedRas::scriptDial(std::vector<Outcome> outcomes) {
  Lock l(m_);
  for (Outcome& o : outcomes) script_.push_back(std::move(o));
}

// Only the stored state changes: no notification is sent, and connectStatus reports the error from
// then on.
void ScriptedRas::loseConnection(HRASCONN connection, DWORD error) {
  Lock l(m_);
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  it->second.state = RASCS_Disconnected;
  it->second.error = error;
}

// Replaces any failure still pending for the same function.
void ScriptedRas::failNext(Function function, DWORD error, int times) {
  Lock l(m_);
  failures_[function] = {error, times};
}

int ScriptedRas::callCount(Function function) const {
  Lock l(m_);
  auto it = calls_.find(function);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<RasDialParams> ScriptedRas::dials() const {
  Lock l(m_);
  return dials_;
}

std::vector<HRASCONN> ScriptedRas::hangUps() const {
  Lock l(m_);
  return hangUps_;
}

bool ScriptedRas::isOpen(HRASCONN connection) const {
  Lock l(m_);
  return connections_.count(connection) != 0;
}

std::size_t ScriptedRas::notificationsDelivered() const {
  Lock l(m_);
  return delivered_;
}

std::size_t ScriptedRas::pendingNotifications() const {
  Lock l(m_);
  return pending_.size();
}

// True once no notification is being delivered and none is due; steps due later do not count.
// Gives false if that does not happen within the timeout.
bool ScriptedRas::waitIdle(std::uint32_t realTimeoutMs) const {
  Lock l(m_);
  return idle_.wait_for(l, std::chrono::milliseconds(realTimeoutMs), [&] {
    if (delivering_) return false;
    const std::uint64_t now = tickCount64();
    return std::none_of(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.due <= now; });
  });
}

}  // namespace plat
