#pragma once
// A timer that runs on a serializer's thread: start and stop come from any
// thread and only activate the object; its handler, on the serializer
// thread, sets the system timer there, so the callback runs on that thread,
// dispatched by the serializer's message pump outside the serializer lock.
// A callback that shares state with the serializer's handlers takes
// Serializer::lock itself.
#include <cstdint>
#include <memory>

#include "plat/sync.h"
#include "zan/export.h"
#include "zan/serializer.h"
#include "zan/timer.h"

class CTrace;

class ZAN_EXPORT ActiveTimer : public ActiveObject {
 public:
  ActiveTimer();
  // Stops the timer (waiting for a callback running on the serializer
  // thread unless called from it) and leaves the serializer's ready queue.
  // The serializer must outlive its timers.
  ~ActiveTimer() override;
  ActiveTimer(const ActiveTimer&) = delete;
  ActiveTimer& operator=(const ActiveTimer&) = delete;

  using ActiveObject::init;
  // When already initialised: true, nothing changes.
  bool init(bool periodic, TimerCallback callback, void* argument, Serializer* serializer);
  // Starts (or restarts) the interval from the next handler run. False when
  // not initialised.
  bool start(std::uint32_t ms);
  bool start(std::uint32_t ms, bool periodic, TimerCallback callback, void* argument,
             Serializer* serializer);
  // No callback starts afterwards. False when the timer was never armed.
  bool stop();
  void exit() override;
  void handler() override;

 private:
  std::unique_ptr<Timer> m_timer;  // made by the first handler run
  Serializer* m_timerSerializer = nullptr;
  std::uint32_t m_interval = 0;
  bool m_periodic = false;
  void* m_argument = nullptr;
  TimerCallback m_callback = nullptr;
  std::unique_ptr<CTrace> m_trace;
  bool m_stopped = false;
  bool m_initialised = false;
  bool m_destroying = false;
  // Guards the fields above. Taken after the serializer lock, before the
  // object's lock; never held while waiting for a callback.
  plat::CriticalSection m_timerLock;
};
