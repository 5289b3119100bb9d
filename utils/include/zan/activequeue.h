#pragma once
// An ActiveQueue joins a Queue and an ActiveObject: appending an item wakes
// the queue's serializer, whose thread hands every queued item, oldest first
// and each exactly once, to the queue's handler function. An item handed to
// the handler belongs to it from then on; items still queued when the queue
// exits are handed over with aged set.
#include <atomic>
#include <cstdint>
#include <memory>

#include "zan/export.h"
#include "zan/queue.h"
#include "zan/serializer.h"

class CTrace;

// aged: the item's time to die had passed when it was delivered, or the
// queue is exiting and hands the item back.
typedef void (*ActiveQueueHandler)(void* context, QueueItem* item, bool aged);

class ZAN_EXPORT ActiveQueue : public Queue, public ActiveObject {
 public:
  ActiveQueue();
  // Exits when still initialised.
  ~ActiveQueue() override;

  // Binds handler, context and serializer and starts delivery; nothing is
  // delivered before an item arrives. 0 when initialised already, or for a
  // null handler or serializer.
  int init(ActiveQueueHandler handler, void* context, Serializer* serializer);
  // 0 when not initialised.
  int start();
  // Items stay queued and are delivered after the next start.
  void stop();
  // Whether delivery is started (a sender that stops it for a while puts
  // it back as it found it).
  bool started() const { return m_started.load(); }

  // Takes ownership of the item: queues it (stamping its time to die from
  // the time to live when that is above 0) and wakes the serializer when
  // started. A queue that is not initialised (before init, after exit)
  // deletes the item.
  void putLast(QueueItem* item) override;

  // Time to live in milliseconds; 0 or below means none.
  void rdnSpecifiedTTL(std::int32_t ms) { m_timeToLive.store(ms); }
  std::int32_t rdnSpecifiedTTL() const { return m_timeToLive.load(); }

  // Hands every queued item to the handler with aged set, on the calling
  // thread, then leaves the serializer. Called by the owner after stopping
  // production, and by Serializer::exit for a queue still activated. From a
  // thread other than the serializer's, call it with the serializer's lock
  // held (or the serializer ended), so that it cannot overlap a handler run.
  void exit() override;

 protected:
  void handler() override;

 private:
  using ActiveObject::init;

  ActiveQueueHandler m_handler = nullptr;
  void* m_context = nullptr;
  std::atomic<bool> m_initialised{false};
  std::atomic<bool> m_started{false};
  std::atomic<std::int32_t> m_timeToLive{0};
  std::unique_ptr<CTrace> m_aqTrace;
};
