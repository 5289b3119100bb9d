#pragma once
// StateMachine: the one place a driver's state changes. The driver names
// its states by its own numbers; the machine holds the current one, logs
// every change once as "<instance>: <label> <old> -> <new>", runs the new
// state's entry action and owns the state's timer. A change stops the old
// state's timer before anything else, so no time-out of a state that was
// left can ever reach the state that follows.
//
// Threads. change(), startTimer() and stopTimer() run on the driver's
// serializer (its handlers, or a thread holding its lock). The timer's
// expiry takes the serializer's lock itself before it calls the driver.
// stop() comes from the teardown, without that lock; afterwards no time-out
// runs. The serializer outlives the machine.
//
// Off the serializer's thread, holding its lock, the machine is changed only
// at the driver's start-up (DataTAC's InitModem enters its first state,
// DataRadio's Start sets its line up), before any of its waits was started.
// It must stay so: a change or stopTimer() stops the timer, which waits for
// an expiry already running on the serializer's thread, and that expiry
// waits for the very lock the changing thread holds (the stop gives up
// after its limit, logging a fault). An expiry that waited for the lock
// while such a thread started a new wait is not taken for the new wait's:
// each wait counts only from its own deadline on.
#include <atomic>
#include <cstdint>
#include <string>

#include "zan/activetimer.h"

class CTrace;
class Serializer;

class StateMachine {
 public:
  struct Actions {
    // The state's name for the log; never null.
    const char* (*name)(void* context, int state) = nullptr;
    // The state's entry action, run once the change is logged (and the
    // timer, when the change asked for one, started). It may change state
    // again. Null: the states have none.
    void (*enter)(void* context, int state) = nullptr;
    // The state's timer ran out while the state was still current and the
    // timer had not been stopped. Null: no state starts one.
    void (*timeout)(void* context, int state) = nullptr;
  };

  // label: what the machine is, in the log ("DRDriver state").
  StateMachine(const char* label, int initial) : label_(label), state_(initial) {}
  ~StateMachine() = default;
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  // Binds the machine to its driver: the instance's name (the interface's
  // section) and where its log lines come from. Once, before any change.
  void init(Serializer* serializer, CTrace* trace, const char* location, std::string instance,
            const Actions& actions, void* context);

  int state() const { return state_; }

  // Makes `to` current: stops the old state's timer, logs the change, starts
  // the new state's timer when timerMs is above 0, then runs its entry
  // action. `to` may be the current state: it is entered again, its timer
  // started afresh. cause, when given, is added to the log line.
  void change(int to, std::uint32_t timerMs = 0, const char* cause = nullptr);

  // The current state's timer, for a state whose entry action decides its
  // wait: (re)started here, stopped by the next change or by stopTimer().
  void startTimer(std::uint32_t ms);
  void stopTimer();
  bool timerRunning() const { return timerArmed_; }

  // The teardown's: the timer stopped for good, no time-out runs from now
  // on and none is started again. Not under the serializer's lock (the
  // stop may wait for an expiry that is waiting for that lock).
  void stop();

 private:
  static void onTimer(void* context);

  const char* label_;
  int state_;
  Serializer* serializer_ = nullptr;
  CTrace* trace_ = nullptr;
  const char* location_ = "";
  std::string instance_;
  Actions actions_;
  void* context_ = nullptr;
  ActiveTimer timer_;
  // Whether the current state's timer may still expire; on the serializer.
  // An expiry that finds it cleared belongs to a wait already over.
  bool timerArmed_ = false;
  // When the armed wait runs out (tick count); on the serializer.
  std::uint32_t deadline_ = 0;
  std::atomic<bool> stopped_{false};
};
