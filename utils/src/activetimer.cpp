#include "zan/activetimer.h"

#include <cstdint>

#include "zan/trace.h"

namespace {

// The traces name the timer by its address.
unsigned long addressOf(const void* p) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

ActiveTimer::ActiveTimer() : m_trace(std::make_unique<CTrace>("ActiveTimer")) {}

ActiveTimer::~ActiveTimer() {
  std::unique_ptr<Timer> timer;
  {
    plat::Lock g(m_timerLock);
    m_destroying = true;  // no start or handler arms it again
    m_stopped = true;
    timer = std::move(m_timer);
  }
  timer.reset();
  // Under the serializer lock no handler of this object runs, so once out of
  // the ready queue none can start on a deleted object.
  if (m_serializer) {
    SerializerLock g(*m_serializer);
    ActiveObject::exit();
  } else {
    ActiveObject::exit();
  }
}

bool ActiveTimer::init(bool periodic, TimerCallback callback, void* argument, Serializer* serializer) {
  plat::Lock g(m_timerLock);
  if (m_initialised) return true;
  ActiveObject::init(serializer);
  m_timerSerializer = serializer;
  m_periodic = periodic;
  m_callback = callback;
  m_argument = argument;
  m_interval = 0;
  m_initialised = true;
  return true;
}

bool ActiveTimer::start(std::uint32_t ms) {
  plat::Lock g(m_timerLock);
  if (!m_initialised || m_destroying) {
    m_trace->TraceDebug("ActiveTimer", "start - tried to start uninitialized timer %lX", addressOf(this));
    return false;
  }
  m_interval = ms;
  m_stopped = false;
  activate();
  return true;
}

bool ActiveTimer::start(std::uint32_t ms, bool periodic, TimerCallback callback, void* argument,
                        Serializer* serializer) {
  plat::Lock g(m_timerLock);
  if (m_destroying) return false;
  if (!m_initialised) init(periodic, callback, argument, serializer);
  m_interval = ms;
  m_periodic = periodic;
  m_callback = callback;
  m_argument = argument;
  m_stopped = false;
  activate();
  return true;
}

bool ActiveTimer::stop() {
  Timer* timer;
  {
    plat::Lock g(m_timerLock);
    m_stopped = true;
    timer = m_timer.get();
  }
  if (!timer) {
    m_trace->TraceDebug("ActiveTimer", "stop - timer not started %lX", addressOf(this));
    return false;
  }
  // Outside the lock: the stop may wait for a running callback, and that
  // callback may start this timer again.
  return timer->Stop();
}

void ActiveTimer::exit() {
  ActiveObject::exit();
  stop();
}

void ActiveTimer::handler() {
  clearActivated();
  plat::Lock g(m_timerLock);
  if (m_stopped || m_destroying) return;
  if (!m_timer) m_timer = std::make_unique<Timer>();
  // A failure leaves the timer silent, as there is no one to tell.
  m_timer->Start(m_interval, m_periodic, m_callback, m_argument);
}
