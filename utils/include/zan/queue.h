#pragma once
// The system's queues link their items in place (a QueueItem carries the
// link), so queueing never allocates. Items only pass through a Queue,
// which never owns or deletes them.
#include <cstdint>
#include <memory>

#include "plat/sync.h"
#include "zan/export.h"

class CTrace;

class ZAN_EXPORT QueueItem {
 public:
  QueueItem() = default;
  virtual ~QueueItem();

  // Tick count (plat::tickCount scale) after which the item is too old; 0
  // means none.
  void setTimeToDie(std::uint32_t tick) { m_timeToDie = tick; }
  std::uint32_t getTimeToDie() const { return m_timeToDie; }
  QueueItem* getNext() const { return m_next; }

 private:
  friend class Queue;
  std::uint32_t m_timeToDie = 0;
  QueueItem* m_next = nullptr;  // set by the queue that holds the item
};

class ZAN_EXPORT Queue {
 public:
  Queue();
  // Queued items are left alone. Not virtual: nothing deletes a queue
  // through a base pointer.
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Links the item in front; no check for an item already queued. Null is
  // ignored.
  virtual void putFirst(QueueItem* item);
  // Appends the item; null and an item already in this queue are ignored.
  virtual void putLast(QueueItem* item);
  // Hands the oldest item to the caller, who then owns it (1); 0 and item
  // untouched when there is nothing queued.
  virtual int getFirst(QueueItem*& item);
  virtual int isEmpty();
  // Takes the item out from any position (1). Asking for an item this
  // queue does not hold, or for null, changes nothing and answers 0.
  virtual int remove(QueueItem* item);

  // The head without removing it, without the lock: callers that walk the
  // list from it hold lockQueue themselves. 0 when empty.
  int peekFirst(QueueItem*& item);
  void lockQueue();
  void unlockQueue();

 protected:
  std::uint16_t m_count = 0;
  QueueItem* m_head = nullptr;
  QueueItem* m_tail = nullptr;
  std::unique_ptr<plat::CriticalSection> m_lock;
  std::unique_ptr<CTrace> m_trace;
};

// Holds a queue's lock for one scope.
class QueueLock {
 public:
  explicit QueueLock(Queue& q) : m_queue(q) { m_queue.lockQueue(); }
  ~QueueLock() { m_queue.unlockQueue(); }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  Queue& m_queue;
};
