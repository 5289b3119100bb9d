#pragma once
// Ticks are delivered on the thread of the window given to SetMainWindow,
// since the code they drive is window code and must run there. Another thread's start or stop is therefore handed to that window
// (StartMessage, StopMessage) and waited for.
#include <cstdint>

#include "plat/sync.h"
#include "plat/window.h"
#include "zan/export.h"
#include "zan/timer.h"

class ZAN_EXPORT ThreadedTimer : public Timer {
 public:
  static constexpr std::uint32_t StartMessage = 1990;
  static constexpr std::uint32_t StopMessage = 1991;
  // How long a cross-thread start or stop waits for the main thread.
  static constexpr std::uint32_t MainThreadWaitMs = 5000;

  ThreadedTimer();
  ~ThreadedTimer() override;

  // From another thread: true only when the main thread served the request
  // within the wait and it succeeded there. A request not served in time is
  // withdrawn, so a late message changes nothing.
  bool Start(std::uint32_t ms, bool periodic, TimerCallback callback, void* argument) override;
  bool Stop() override;

  // The host's main window procedure answers StartMessage with
  // TimerThreadStart and StopMessage with TimerThreadStop on the timer in
  // lParam. Each completes the request a thread waits for and hands it the
  // result; a call for no such request (a late message for a request that
  // was withdrawn) changes nothing and returns false. Call them through
  // Live, which finds the timer only while it exists and keeps it alive.
  bool TimerThreadStart();
  bool TimerThreadStop();

  // The timer a 1990/1991 message names, compared as an address only: null
  // for a deleted timer or no timer at all. While a Live exists the timer
  // cannot be deleted.
  class ZAN_EXPORT Live {
   public:
    explicit Live(plat::LPARAM lParam);
    ~Live();
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;
    ThreadedTimer* get() const { return timer_; }
    ThreadedTimer* operator->() const { return timer_; }
    explicit operator bool() const { return timer_ != nullptr; }

   private:
    ThreadedTimer* timer_ = nullptr;
  };

 private:
  bool postAndWait(std::uint32_t msg);
  // Completes the request msg under the live lock; false when none waits.
  bool complete(std::uint32_t msg, bool (ThreadedTimer::*action)());
  bool startHere();
  bool stopHere();

  plat::Event served_{plat::Event::ManualReset, true};
  std::uint32_t pending_ = 0;  // the request a thread waits for; under the live lock
  bool result_ = false;
};
