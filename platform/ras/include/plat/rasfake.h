#pragma once
// Scripted dial-up networking. ScriptedRas keeps the connections, plays a
// script of states for each dial and delivers them on a notifier thread of
// its own; the module's real back-end builds on it (the link and the
// phonebook), and FakeRas is it on its own, for tests: entries and
// connections set by the test, dial outcomes scripted in order.
//
// Time: a step's delay runs on the platform clock, so a test's ManualClock
// decides when a notification is due; waitIdle lets the test see it
// delivered.
//
// Threads: the notifier thread starts with the first dial and ends with the
// object (not from inside a notification). Locks: one internal mutex, never
// held while a notifier or a hook runs.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/ras.h"
#include "plat/sync.h"

namespace plat {

class ScriptedRas : public RasBackend {
 public:
  // One state of a dial, reached delayMs after the one before (the first:
  // after the dial returned).
  struct Step {
    RASCONNSTATE state = RASCS_OpenPort;
    DWORD error = 0;
    std::uint32_t delayMs = 0;
  };
  // What one dial does: fail at once with result, or play the steps.
  struct Outcome {
    DWORD result = 0;
    std::vector<Step> steps;
  };
  // The usual outcomes: open port, connect device, authenticate, connected
  // (delayMs before the last); the same states up to authentication ending in
  // error; RasDialA itself failing.
  static Outcome connects(std::uint32_t delayMs = 0);
  static Outcome fails(DWORD error, std::uint32_t delayMs = 0);
  static Outcome refused(DWORD result);

  enum class Function { Dial, EnumConnections, ConnectStatus, HangUp, EntryProperties, EnumEntries };

  ScriptedRas() = default;
  ~ScriptedRas() override;
  ScriptedRas(const ScriptedRas&) = delete;
  ScriptedRas& operator=(const ScriptedRas&) = delete;

  // ---- RasBackend ----
  DWORD dial(const RasDialExtensions* extensions, const RasDialParams& params, RASDIALFUNC1 notifier,
             HRASCONN& connection) override;
  DWORD enumConnections(std::vector<RasConnection>& out) override;
  DWORD connectStatus(HRASCONN connection, RasConnStatus& out) override;
  DWORD hangUp(HRASCONN connection) override;
  DWORD entryProperties(const std::string& entry, RasEntry& out) override;
  DWORD enumEntries(std::vector<std::string>& out) override;

  // ---- Set-up and inspection ----
  void addEntry(const std::string& name, const RasEntry& entry);
  // A connection that is already there (not dialled through this object),
  // in the given state; it has no notifier.
  HRASCONN addConnection(const std::string& entryName, RASCONNSTATE state = RASCS_Connected,
                         const std::string& deviceName = "ras0");
  // Outcomes for the next dials, used once each, in order. Without one a
  // dial connects at once.
  void scriptDial(std::vector<Outcome> outcomes);
  // The link of a connected connection drops: its status shows the error.
  void loseConnection(HRASCONN connection, DWORD error = RAS_ERROR_REMOTE_DISCONNECTION);
  // The next `times` calls of the function fail with the error.
  void failNext(Function function, DWORD error, int times = 1);
  int callCount(Function function) const;
  // Every dial's parameters, in order.
  std::vector<RasDialParams> dials() const;
  std::vector<HRASCONN> hangUps() const;
  bool isOpen(HRASCONN connection) const;
  std::size_t notificationsDelivered() const;
  // Waits in real time, up to realTimeoutMs, until no notification is due
  // on the clock's present time and none is running. False on time-out.
  bool waitIdle(std::uint32_t realTimeoutMs = 10000) const;
  // Notifications still waiting for their time.
  std::size_t pendingNotifications() const;

 protected:
  struct Connection {
    HRASCONN handle = 0;
    std::string entryName;
    std::string phoneNumber;
    std::string deviceName;
    RASCONNSTATE state = RASCS_OpenPort;
    DWORD error = 0;
    RASDIALFUNC1 notifier = nullptr;
  };

  // Hooks for a back-end with a real link; none holds the lock. prepareDial
  // decides the outcome (by default the next scripted one) and may fail the
  // dial at once; bringUp makes the link of a dial about to connect (a
  // non-zero error fails the dial instead, and deviceName names the
  // adapter); tearDown removes it after a hang-up (non-zero: the link is
  // left standing, and the hang-up returns that error); linkError tells
  // whether a connected link still stands (0) or why not.
  virtual DWORD prepareDial(const RasDialParams& params, Outcome& outcome);
  virtual DWORD bringUp(const Connection& connection, std::string& deviceName);
  virtual DWORD tearDown(const Connection& connection);
  virtual DWORD linkError(const Connection& connection);

  // Ends the notifier thread; a derived back-end calls it first in its
  // destructor, so no hook runs on a half-destroyed object. A bring-up
  // under way is abandoned first.
  void stopNotifier();

  // For bringUp: the bring-up under way is abandoned (its connection hung
  // up, or the notifier stopping), so it should stop and undo what it made.
  // abandonFd is an event descriptor that turns readable at that moment,
  // for waits on outside work; -1 when none could be made.
  bool bringUpAbandoned() const;
  int abandonFd() const { return abandonFd_; }

  // Whether dials and hang-ups are recorded for dials() and hangUps(). A
  // back-end for real use turns it off: the records would grow without end
  // and hold every password given.
  bool keepRecords_ = true;

 private:
  struct Pending {
    HRASCONN handle;
    Step step;
    std::uint64_t due;
  };
  using Lock = std::unique_lock<std::mutex>;

  DWORD injected(Function function);
  void ensureThreadLocked();
  void deliverLoop();
  void wake();
  void abandonBringUpLocked();

  mutable std::mutex m_;
  mutable std::condition_variable idle_;
  std::map<std::string, RasEntry> entries_;
  std::map<HRASCONN, Connection> connections_;
  std::deque<Outcome> script_;
  std::deque<Pending> pending_;
  std::map<Function, std::pair<DWORD, int>> failures_;
  std::map<Function, int> calls_;
  std::vector<RasDialParams> dials_;
  std::vector<HRASCONN> hangUps_;
  std::size_t delivered_ = 0;
  bool delivering_ = false;
  bool stopping_ = false;
  // The connection whose link bringUp is making (0: none), and whether that
  // was abandoned; abandonFd_ is signalled with it and drained before the
  // next bring-up, all under m_.
  HRASCONN bringingUp_ = 0;
  bool abandoned_ = false;
  int abandonFd_ = -1;
  std::thread thread_;
  // Wakes the notifier: a new notification, or the end. Its timed wait is
  // on the platform clock.
  Event wake_{Event::AutoReset};
};

// For tests: ScriptedRas on its own.
class FakeRas final : public ScriptedRas {};

}  // namespace plat
