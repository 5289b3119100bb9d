#include "zan/activequeue.h"

#include "plat/clock.h"
#include "serializer_state.h"
#include "zan/trace.h"

ActiveQueue::ActiveQueue() : m_aqTrace(std::make_unique<CTrace>("ActiveQueue")) {}

ActiveQueue::~ActiveQueue() {
  if (m_initialised.load()) exit();
}

int ActiveQueue::init(ActiveQueueHandler handler, void* context, Serializer* serializer) {
  if (m_initialised.load() || !handler || !serializer) return 0;
  ActiveObject::init(serializer);
  QueueLock g(*this);
  m_handler = handler;
  m_context = context;
  m_initialised.store(true);
  m_started.store(true);
  return 1;
}

int ActiveQueue::start() {
  if (!m_initialised.load()) return 0;
  QueueLock g(*this);
  m_started.store(true);
  activate();
  return 1;
}

void ActiveQueue::stop() {
  QueueLock g(*this);
  m_started.store(false);
  clearActivated();
}

void ActiveQueue::putLast(QueueItem* item) {
  if (!item) return;
  bool queued = false;
  bool wake = false;
  {
    QueueLock g(*this);
    // Checked under the queue lock, so an item can never slip in after exit
    // emptied the queue.
    queued = m_initialised.load();
    if (queued) {
      if (const std::int32_t ttl = m_timeToLive.load(); ttl > 0) {
        // 0 means "no time to die": a deadline that wraps onto 0 moves to 1.
        std::uint32_t timeToDie = plat::tickCount() + static_cast<std::uint32_t>(ttl);
        item->setTimeToDie(timeToDie == 0 ? 1 : timeToDie);
      }
      Queue::putLast(item);
      wake = m_started.load();
    }
  }
  if (!queued) {
    m_aqTrace->TraceDetail("ActiveQueue", "putLast - queue not initialized, item %p deleted",
                           static_cast<void*>(item));
    delete item;
    return;
  }
  // Activated outside the queue lock, so that the woken serializer thread
  // does not run into it. A stop in between is harmless: the handler clears
  // the activated flag before it looks at started, so the next start
  // activates the queue again.
  if (wake) activate();
}

void ActiveQueue::handler() {
  clearActivated();
  if (!m_initialised.load() || !m_started.load()) return;
  // Held apart from the serializer object: a handler may delete its own
  // serializer, and the lock must outlive that call.
  const std::shared_ptr<Serializer::State> serializer = m_serializer->state();
  while (m_initialised.load() && m_started.load()) {
    QueueItem* item = nullptr;
    if (!getFirst(item)) break;
    const std::uint32_t timeToDie = item->getTimeToDie();
    // Wrap-safe: the tick count wraps every 49.7 days.
    const bool aged =
        timeToDie != 0 && static_cast<std::int32_t>(plat::tickCount() - timeToDie) >= 0;
    if (aged) m_aqTrace->TraceDebug(ZAN_LOCATION, "Found too aged packet. Removing from queue");
    SerializerStateLock g(*serializer);
    m_handler(m_context, item, aged);
  }
}

void ActiveQueue::exit() {
  // Take the whole list at once under the queue lock: from here on putLast
  // deletes what it gets, so nothing can be left behind.
  QueueItem* item = nullptr;
  {
    QueueLock g(*this);
    if (!m_initialised.load()) return;
    m_initialised.store(false);
    item = m_head;
    m_head = m_tail = nullptr;
    m_count = 0;
  }
  while (item) {
    QueueItem* next = item->getNext();
    m_handler(m_context, item, true);
    item = next;
  }
  m_started.store(false);
  ActiveObject::exit();
}
