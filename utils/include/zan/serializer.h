#pragma once
// The execution engine: a Serializer owns one worker thread that runs the
// handlers of many ActiveObjects, one at a time, under the serializer's lock.
// Other threads only activate objects; the work is done on the serializer's
// thread.
//
// Lock order: serializer lock, then an active queue's own queue lock, then
// an active object's lock, then the serializer's ready-queue lock. Nothing
// takes the serializer lock while holding one of the others.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zan/export.h"
#include "zan/queue.h"

class Serializer;

class ZAN_EXPORT ActiveObject : public QueueItem {
 public:
  ActiveObject();
  // Leaves the serializer's ready queue if it still stands there.
  ~ActiveObject() override;

  // Binds the object to s; clears activated. Returns 1.
  virtual int init(Serializer* s);
  // Leaves the serializer's ready queue (whatever the activated flag says)
  // and clears activated.
  virtual void exit();
  // Queues the object on its serializer unless it is activated already.
  // Any thread.
  virtual void activate();
  // Runs on the serializer thread with the serializer lock held. Each
  // derived class clears its activated flag (clearActivated()) first, so that an
  // activation arriving while it runs queues it again.
  virtual void handler() = 0;

 protected:
  void lock();
  void unlock();
  // What a handler does first: clears activated under the object's lock.
  void clearActivated();

  Serializer* m_serializer = nullptr;
  bool m_activated = false;  // under m_lock
  std::unique_ptr<plat::CriticalSection> m_lock;

 private:
  friend class Serializer;
  // Whether the object stands in its serializer's ready queue; changed
  // under that queue's lock.
  std::atomic<bool> m_inReadyQueue{false};
};

class ZAN_EXPORT Serializer {
 public:
  Serializer();
  // Exits when still initialised and waits for the thread to end, serving
  // the calling thread's messages meanwhile (a thread that owns windows may
  // delete a serializer whose thread sends to them). Deleted on its own
  // thread (from a handler), it does not wait for itself: the thread ends
  // after the handler returns.
  virtual ~Serializer();
  Serializer(const Serializer&) = delete;
  Serializer& operator=(const Serializer&) = delete;

  // Starts the thread, stopped until start(). 0 when no thread could be made
  // or the serializer was initialised before.
  int init();
  int start();
  // Queued work stays queued until start().
  int stop();
  // Excludes every handler of this serializer.
  void lock();
  void unLock();
  // Returns once no handler of this serializer runs: a barrier for a thread
  // that must not go on while a handler may still use what it is about to
  // change or free.
  void waitForHandler() {
    lock();
    unLock();
  }
  // Whether the calling thread holds the lock: it runs a handler of this
  // serializer or took the lock itself (a timer callback, a barrier).
  bool heldByCurrentThread() const;
  // Enters the lock only when it is free (or already the caller's): for a
  // thread that must not wait for a holder that may be waiting for it.
  bool tryLock();
  // Waits up to ms for the lock: for such a thread to wait in short slices
  // and look between them whether it should give up.
  bool tryLockFor(std::uint32_t ms);
  // Stops, exits every object still queued (on the calling thread, under the
  // serializer lock) and ends the thread. Any thread.
  void exit();

  struct State;

 private:
  friend class ActiveObject;
  friend class ActiveQueue;
  friend struct SerializerTestAccess;
  void activate(ActiveObject* object);
  std::shared_ptr<State> state() const { return m_state; }

  // What the serializer thread uses lives apart from the object, so that a
  // handler may delete its own serializer and the thread still ends cleanly.
  std::shared_ptr<State> m_state;
};

// Holds a serializer's lock for one scope.
class SerializerLock {
 public:
  explicit SerializerLock(Serializer& s) : m_serializer(s) { m_serializer.lock(); }
  // Takes over a lock the caller already holds (won by tryLock/tryLockFor).
  SerializerLock(Serializer& s, std::adopt_lock_t) : m_serializer(s) {}
  ~SerializerLock() { m_serializer.unLock(); }
  SerializerLock(const SerializerLock&) = delete;
  SerializerLock& operator=(const SerializerLock&) = delete;

 private:
  Serializer& m_serializer;
};

// "On the serializer": a check for code whose comment says it runs only
// under its serializer's lock. Active in debug builds and in the sanitizer
// builds, where the test suites exercise it; compiled out otherwise.
#if !defined(NDEBUG) || defined(ZAN_SANITIZED)
#include <cstdio>
#include <cstdlib>
#define ZAN_ASSERT_ON_SERIALIZER(serializer)                                                              \
  do {                                                                                                    \
    if (!(serializer)->heldByCurrentThread()) {                                                           \
      std::fprintf(stderr, "%s:%d: not on the serializer\n", __FILE__, __LINE__);                         \
      std::abort();                                                                                       \
    }                                                                                                     \
  } while (0)
#else
#define ZAN_ASSERT_ON_SERIALIZER(serializer) \
  do {                                       \
  } while (0)
#endif
