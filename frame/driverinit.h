#pragma once
// What every framed driver's DriverInit does around its own start-up: the
// frame's pointers checked, running out of memory taken as a failed start,
// and the started driver handed to the frame with its two queues.
//
// Threads: DriverInit's, the frame's constructor.
#include <new>

class ActiveQueue;
class Serializer;

// A started driver and the queues the frame feeds it through: requests
// (control) and outgoing packets (data). A null driver is a failed start,
// which the driver has undone itself: the frame calls DriverExit only after
// a success.
struct StartedDriver {
  void* driver = nullptr;
  ActiveQueue* control = nullptr;
  ActiveQueue* data = nullptr;
};

// Clears *driver first, so a refused start leaves no handle behind; refuses
// a call that lacks one of the frame's pointers without running start;
// otherwise runs start and hands what it started to the frame. 1 when the
// driver started, else 0.
template <class Start>
int RunDriverInit(Serializer* serializer, void** driver, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
                  ActiveQueue** controlQueue, ActiveQueue** dataQueue, Start&& start) {
  if (driver != nullptr) *driver = nullptr;
  if (serializer == nullptr || driver == nullptr || eventQueue == nullptr || packetQueue == nullptr ||
      controlQueue == nullptr || dataQueue == nullptr) {
    return 0;
  }
  StartedDriver started;
  try {
    started = start();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (started.driver == nullptr) return 0;
  *driver = started.driver;
  *controlQueue = started.control;
  *dataQueue = started.data;
  return 1;
}
