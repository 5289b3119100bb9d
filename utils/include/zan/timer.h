#pragma once
// One-shot and periodic timers on the platform's window-less thread timers,
// which fire only through the message pump of the thread that set them.
// A process-wide registry lets the one shared timer procedure find the
// object of a timer id.
//
// Stopping a timer means no callback starts afterwards. A callback already
// running on another thread is waited for (the caller may then free what it
// uses); on the callback's own thread the stop or delete is noted and the
// tick ends without touching the timer again.
#include <atomic>
#include <cstdint>

#include "plat/sync.h"
#include "plat/window.h"
#include "zan/export.h"
#include "zan/queue.h"

using TimerCallback = void (*)(void* argument);

class ZAN_EXPORT Timer : public QueueItem {
 public:
  Timer();
  ~Timer() override;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Must run on the thread that is to receive the ticks.
  virtual bool Start(std::uint32_t ms, bool periodic, TimerCallback callback, void* argument);
  virtual bool Stop();
  // One tick: the system timer is killed, the callback runs, and a periodic
  // timer starts again, measuring from the end of the callback.
  void TimerEvent();
  std::uintptr_t GetTimerId() const;

  bool isStarted() const { return started_.load(); }

 protected:
  void storeValues(std::uint32_t ms, bool periodic, TimerCallback callback, void* argument);
  bool startStored();
  // Stops and, off the callback's thread, waits for a running callback; a
  // derived destructor calls it first, before its own part is gone.
  void stopForDelete();

 private:
  // One running TimerEvent on the stack; a callback may pump messages, so
  // they nest.
  struct Frame {
    bool deleted = false;
    Frame* outer = nullptr;
  };
  static void InternalTimerCB(plat::HWND hwnd, std::uint32_t msg, std::uintptr_t id,
                              std::uint32_t time);
  bool stopLocked(bool& mustWait);
  void waitForCallback(bool forDelete);
  void enterTick(Frame& frame);
  void leaveTick(Frame& frame);
  void runTick(Frame& frame);

  TimerCallback callback_ = nullptr;
  void* argument_ = nullptr;
  std::atomic<bool> started_{false};
  std::uintptr_t timerId_ = 0;
  std::uint32_t interval_ = 0;
  bool periodic_ = false;
  bool stoppedInCallback_ = false;

  // Under the registry lock.
  std::uint32_t ownerThread_ = 0;     // thread that set the system timer
  std::uint32_t callbackThread_ = 0;  // thread inside TimerEvent, 0 when none
  int callbackDepth_ = 0;
  Frame* frame_ = nullptr;
  bool deleting_ = false;
  plat::Event callbackDone_{plat::Event::ManualReset, true};  // set while no tick runs
};
