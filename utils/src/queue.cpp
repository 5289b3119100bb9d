/*
 * Keeps a FIFO of caller-owned QueueItem objects chained through their own m_next field. Head,
 * tail and count change only under the one critical section, and items are linked and unlinked,
 * never copied or freed.
 */
#include "zan/queue.h"

#include "zan/trace.h"

QueueItem::~QueueItem() = default;

Queue::Queue() : m_lock(std::make_unique<plat::CriticalSection>()), m_trace(std::make_unique<CTrace>("Queue")) {}

Queue::~Queue() = default;

void Queue::putFirst(QueueItem* item) {
  if (!item) return;
  plat::Lock g(*m_lock);
  item->m_next = m_head;
  m_head = item;
  if (!m_tail) m_tail = item;
  ++m_count;
}

void Queue::putLast(QueueItem* item) {
  if (!item) return;
  plat::Lock g(*m_lock);
  // An item that is already queued is not appended again, so a duplicate putLast leaves the count
  // unchanged.
  for (QueueItem* p = m_head; p; p = p->m_next)
    if (p == item) return;
  item->m_next = nullptr;
  if (m_tail)
    m_tail->m_next = item;
  else
    m_head = item;
  m_tail = item;
  ++m_count;
}

int Queue::getFirst(QueueItem*& item) {
  plat::Lock g(*m_lock);
  if (!m_head) return 0;
  item = m_head;
  m_head = item->m_next;
  if (!m_head) m_tail = nullptr;
  item->m_next = nullptr;
  --m_count;
  return 1;
}

int Queue::isEmpty() {
  plat::Lock g(*m_lock);
  return m_head == nullptr ? 1 : 0;
}

int Queue::remove(QueueItem* item) {
  plat::Lock g(*m_lock);
  if (!m_head || !item) return 0;
  QueueItem* prev = nullptr;
  for (QueueItem* p = m_head; p; prev = p, p = p->m_next) {
    if (p != item) continue;
    if (prev)
      prev->m_next = p->m_next;
    else
      m_head = p->m_next;
    // Unlinking the tail makes its predecessor the new tail, or null when it was the only item.
    if (m_tail == p) m_tail = prev;
    p->m_next = nullptr;
    --m_count;
    return 1;
  }
  return 0;
}

int Queue::peekFirst(QueueItem*& item) {
  // Returns the head without unlinking it and without taking the lock.
  if (!m_head) return 0;
  item = m_head;
  return 1;
}

void Queue::lockQueue() { m_lock->lock(); }

void Queue::unlockQueue() { m_lock->unlock(); }
