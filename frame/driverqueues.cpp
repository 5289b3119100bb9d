/*
 * Starts and tears down a driver's serializer and its three queues, recording in serializerReady_
 * and queuesReady_ how far init() got so stop() and exit() undo only that.
 */
#include "driverqueues.h"

#include "zan/serializer.h"
#include "zan/trace.h"

bool DriverQueues::init(CTrace& trace, std::uint32_t event, const char* serializerName, ActiveQueueHandler handler,
                        void* context) {
  if (serializer_->init() == 0) {
    trace.LogErrorMsg(event, ZAN_LOCATION, "%s%d", serializerName, 0);
    return false;
  }
  // Set before any queue is bound, so a queue failure still lets stop() end the serializer.
  serializerReady_ = true;
  for (const Named& q : queues_) {
    if (q.queue->init(handler, context, serializer_) == 0) {
      trace.LogErrorMsg(event, ZAN_LOCATION, "%s%d", q.name, 0);
      return false;
    }
    ++queuesReady_;
  }
  return true;
}

void DriverQueues::start() {
  serializer_->start();
  started_ = true;
}

void DriverQueues::stop() {
  if (serializerReady_) serializer_->stop();
}

void DriverQueues::exit() {
  // Unbinds in reverse order: with two queues bound, i runs 1 then 0.
  for (int i = queuesReady_ - 1; i >= 0; --i) queues_[static_cast<std::size_t>(i)].queue->exit();
  queuesReady_ = 0;
}
