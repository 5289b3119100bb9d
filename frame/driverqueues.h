#pragma once
// DriverQueues: the start-up and teardown of a driver's serializer (the one
// the frame hands DriverInit) and its own three queues, which every framed
// driver with a modem line repeats. It remembers how far the start-up got,
// so a teardown after a failed start undoes exactly what was done.
//
// Threads. init() and start() run on DriverInit's thread; stop() and exit()
// on DriverExit's (or DriverInit's after a failure), not under the
// serializer's lock. Between stop() and exit() the teardown may take the
// lock once to settle its own flags: from stop() on no handler of the
// driver starts, so exit() hands the queues' items back on the calling
// thread with nothing else running.
#include <array>
#include <cstdint>

#include "zan/activequeue.h"

class CTrace;
class Serializer;

class DriverQueues {
 public:
  struct Named {
    ActiveQueue* queue;
    const char* name;  // the start-up's failure log names it
  };

  DriverQueues(Serializer* serializer, const std::array<Named, 3>& queues) : serializer_(serializer), queues_(queues) {}
  DriverQueues(const DriverQueues&) = delete;
  DriverQueues& operator=(const DriverQueues&) = delete;

  // Makes the serializer's thread (stopped) and binds the three queues, in
  // order, to handler on it. On the first step that fails: logs `event`
  // with the step's name ("<name>0") and returns false.
  bool init(CTrace& trace, std::uint32_t event, const char* serializerName, ActiveQueueHandler handler, void* context);
  // Handlers run from here on.
  void start();
  // Nothing of the driver runs on the serializer once this returned and its
  // lock was passed once (a handler under way finishes first).
  void stop();
  // Hands back what the bound queues still hold (aged) and unbinds them,
  // last first.
  void exit();

  bool serializerReady() const { return serializerReady_; }
  int queuesReady() const { return queuesReady_; }
  bool started() const { return started_; }

 private:
  Serializer* serializer_;
  std::array<Named, 3> queues_;
  bool serializerReady_ = false;
  int queuesReady_ = 0;
  bool started_ = false;
};
