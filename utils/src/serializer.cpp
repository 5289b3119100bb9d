#include "zan/serializer.h"

#include "plat/message.h"
#include "serializer_state.h"

namespace {
// The serializer thread's wait: lost wake-ups and the end of the thread are
// bounded by it.
constexpr std::uint32_t kIdleWaitMs = 1000;
// The destructor's wait for the thread, repeated until it ended.
constexpr std::uint32_t kEndWaitMs = 30000;
}  // namespace

// ---- ActiveObject ----

ActiveObject::ActiveObject() : m_lock(std::make_unique<plat::CriticalSection>()) {}

ActiveObject::~ActiveObject() {
  // A deleted object must not stay reachable from the ready queue.
  if (m_inReadyQueue.load() && m_serializer) m_serializer->m_state->removeObject(this);
}

int ActiveObject::init(Serializer* s) {
  plat::Lock g(*m_lock);
  m_activated = false;
  m_serializer = s;
  return 1;
}

void ActiveObject::exit() {
  plat::Lock g(*m_lock);
  // Also when not activated: a stopped queue clears its flag but may still
  // stand in the ready queue.
  if (m_serializer && m_inReadyQueue.load()) m_serializer->m_state->removeObject(this);
  m_activated = false;
}

void ActiveObject::activate() {
  Serializer* serializer;
  {
    plat::Lock g(*m_lock);
    if (m_activated || !m_serializer) return;
    serializer = m_serializer;
    serializer->m_state->enqueue(this);
    m_activated = true;
  }
  // Woken only now: the serializer thread's first step is to take the lock
  // this thread held until here.
  serializer->m_state->signalWork();
}

void ActiveObject::lock() { m_lock->lock(); }

void ActiveObject::unlock() { m_lock->unlock(); }

void ActiveObject::clearActivated() {
  plat::Lock g(*m_lock);
  m_activated = false;
}

// ---- Serializer state ----

Serializer::State::~State() {
  // Objects still queued (activated on a serializer never initialised) must
  // not point back at a dead queue.
  ActiveObject* o;
  while (takeFirst(o)) {
  }
}

void Serializer::State::enqueue(ActiveObject* object) {
  QueueLock g(readyQueue);
  readyQueue.putLast(object);
  object->m_inReadyQueue.store(true);
}

bool Serializer::State::takeFirst(ActiveObject*& object) {
  QueueLock g(readyQueue);
  QueueItem* item = nullptr;
  const bool got = readyQueue.getFirst(item) != 0;
  if (got) {
    object = static_cast<ActiveObject*>(item);
    object->m_inReadyQueue.store(false);
  }
  return got;
}

void Serializer::State::removeObject(ActiveObject* object) {
  QueueLock g(readyQueue);
  readyQueue.remove(object);
  object->m_inReadyQueue.store(false);
}

void Serializer::State::runHandlers() {
  ActiveObject* object;
  while (!stopped.load() && takeFirst(object)) object->handler();
}

void Serializer::State::noteLocked() {
  if (depth++ == 0) owner.store(plat::currentThreadId(), std::memory_order_relaxed);
}

void Serializer::State::unlock() {
  if (--depth == 0) owner.store(0, std::memory_order_relaxed);
  lock.unlock();
  if (pumpingWaiters.load() > 0) lockReleased.set();
}

void Serializer::State::lockPumping() {
  if (lock.try_lock()) {
    noteLocked();
    return;
  }
  ++pumpingWaiters;
  plat::Waitable* objects[] = {&lockReleased};
  while (!lock.try_lock()) {
    const std::uint32_t r = plat::msgWaitForMultiple(objects, false, kEndWaitMs, plat::QS_ALLINPUT);
    if (r == plat::WAIT_OBJECT_0 + 1) {
      plat::Msg msg;
      if (plat::peekMessage(msg, plat::PM_REMOVE)) plat::dispatchMessage(msg);
    }
  }
  noteLocked();
  --pumpingWaiters;
}

void Serializer::State::exit() {
  stopped.store(true);
  SerializerStateLock g(*this);
  exitLocked();
}

void Serializer::State::exitLocked() {
  if (!initialised.load()) return;
  initialised.store(false);
  ActiveObject* object;
  while (takeFirst(object)) object->exit();
  exitEvent.set();
  running.store(false);
}

std::uint32_t Serializer::State::threadProc(std::shared_ptr<State> self) {
  self->running.store(true);
  plat::Waitable* objects[] = {&self->workEvent, &self->exitEvent};
  do {
    const std::uint32_t r = plat::msgWaitForMultiple(objects, false, kIdleWaitMs, plat::QS_ALLINPUT);
    if (r == plat::WAIT_OBJECT_0 || r == plat::WAIT_TIMEOUT) {
      SerializerStateLock g(*self);
      if (!self->stopped.load()) self->runHandlers();
    } else if (r == plat::WAIT_OBJECT_0 + 1) {
      self->running.store(false);
    } else if (r == plat::WAIT_OBJECT_0 + 2) {
      // Thread timers and windows made on this thread are served here,
      // outside the serializer lock.
      plat::Msg msg;
      if (plat::peekMessage(msg, plat::PM_REMOVE)) plat::dispatchMessage(msg);
    }
  } while (self->running.load());
  return 0;
}

// ---- Serializer ----

Serializer::Serializer() : m_state(std::make_shared<State>()) {}

Serializer::~Serializer() {
  State& st = *m_state;
  if (st.initialised.load()) {
    // Like exit, but the wait for a running handler serves this thread's
    // messages: the handler may be sending to one of its windows.
    st.stopped.store(true);
    st.lockPumping();
    SerializerStateLock g(st, std::adopt_lock);
    st.exitLocked();
  }
  st.running.store(false);
  if (st.thread && st.thread->id() != plat::currentThreadId()) {
    plat::Waitable* objects[] = {st.thread.get()};
    for (;;) {
      const std::uint32_t r = plat::msgWaitForMultiple(objects, false, kEndWaitMs, plat::QS_ALLINPUT);
      if (r == plat::WAIT_OBJECT_0 || r == plat::WAIT_FAILED) break;
      if (r == plat::WAIT_OBJECT_0 + 1) {
        plat::Msg msg;
        if (plat::peekMessage(msg, plat::PM_REMOVE)) plat::dispatchMessage(msg);
      }
    }
    st.thread.reset();
  }
  // On its own thread the thread's procedure still holds the state; it goes
  // when the thread ends.
}

int Serializer::init() {
  State& st = *m_state;
  if (st.initialised.load() || st.thread) return 0;
  st.stopped.store(true);
  st.thread = plat::Thread::start([self = m_state] { return State::threadProc(self); });
  if (!st.thread) return 0;
  st.initialised.store(true);
  return 1;
}

int Serializer::start() {
  m_state->stopped.store(false);
  m_state->workEvent.set();
  return 1;
}

int Serializer::stop() {
  m_state->stopped.store(true);
  return 1;
}

void Serializer::lock() {
  m_state->lock.lock();
  m_state->noteLocked();
}

bool Serializer::tryLock() {
  if (!m_state->lock.try_lock()) return false;
  m_state->noteLocked();
  return true;
}

bool Serializer::tryLockFor(std::uint32_t ms) {
  if (!m_state->lock.try_lock_for_ms(ms)) return false;
  m_state->noteLocked();
  return true;
}

bool Serializer::heldByCurrentThread() const {
  return m_state->owner.load(std::memory_order_relaxed) == plat::currentThreadId();
}

void Serializer::unLock() { m_state->unlock(); }

void Serializer::exit() { m_state->exit(); }

void Serializer::activate(ActiveObject* object) {
  m_state->enqueue(object);
  m_state->signalWork();
}

void Serializer::State::signalWork() {
  if (initialised.load() && !stopped.load()) workEvent.set();
}
