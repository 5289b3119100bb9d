#pragma once
// The serializer's state, shared by the Serializer object and its thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "plat/sync.h"
#include "plat/thread.h"
#include "zan/queue.h"
#include "zan/serializer.h"

struct Serializer::State {
  Queue readyQueue;  // activated objects in activation order
  std::atomic<bool> stopped{false};
  std::unique_ptr<plat::Thread> thread;
  plat::Event exitEvent{plat::Event::AutoReset};
  plat::Event workEvent{plat::Event::AutoReset};
  plat::CriticalSection lock;
  // The thread that holds lock and how often it entered it: written only by
  // that thread while it holds the lock, read by anyone.
  std::atomic<std::uint32_t> owner{0};
  int depth = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> initialised{false};
  // For the destructor's wait for the lock: while someone waits that way,
  // every release of the lock sets the event.
  std::atomic<int> pumpingWaiters{0};
  plat::Event lockReleased{plat::Event::AutoReset};

  ~State();

  // Ready-queue membership, kept with the queue under its lock.
  void enqueue(ActiveObject* object);
  bool takeFirst(ActiveObject*& object);
  void removeObject(ActiveObject* object);

  // Wakes the thread when initialised and not stopped.
  void signalWork();
  // After every successful entry of lock.
  void noteLocked();
  void unlock();
  // Enters the lock, serving the calling thread's messages while it waits.
  void lockPumping();
  void runHandlers();
  void exit();
  void exitLocked();
  static std::uint32_t threadProc(std::shared_ptr<State> self);
};

// Holds the state's lock for one scope, taken here or already won by
// lockPumping; its release wakes a destructor waiting for the lock.
class SerializerStateLock {
 public:
  explicit SerializerStateLock(Serializer::State& s) : m_state(s) {
    m_state.lock.lock();
    m_state.noteLocked();
  }
  SerializerStateLock(Serializer::State& s, std::adopt_lock_t) : m_state(s) {}
  ~SerializerStateLock() { m_state.unlock(); }
  SerializerStateLock(const SerializerStateLock&) = delete;
  SerializerStateLock& operator=(const SerializerStateLock&) = delete;

 private:
  Serializer::State& m_state;
};
