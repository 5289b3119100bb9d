#pragma once
// A named event shared between processes: every process that opens the
// name gets the same event. The first opener decides its kind (manual or
// auto reset) and initial state; it lives while any process holds it open
// (crashed holders included) and starts afresh after the last one is gone.
//
// The state is one word in a named shared block of the runtime folder;
// waiters sleep on it with a futex, which works across processes.
#include <memory>
#include <string_view>

#include "plat/sharedmem.h"
#include "plat/types.h"
#include "plat/winconst.h"

namespace plat {

class NamedEvent {
 public:
  enum Kind { AutoReset = 0, ManualReset = 1 };
  // Null with error set when the block cannot be had.
  static std::unique_ptr<NamedEvent> open(std::string_view name, Kind kind, bool initiallySet,
                                          DWORD* error = nullptr);
  ~NamedEvent() = default;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  void set();
  void reset();
  // WAIT_OBJECT_0 (an auto-reset event is taken), WAIT_TIMEOUT. The time-out
  // is real time: these waits are slices of longer waits that serve
  // messages between them, not protocol time-outs. INFINITE waits for ever.
  DWORD wait(DWORD timeoutMs);
  bool created() const { return shm_->created(); }

 private:
  explicit NamedEvent(std::unique_ptr<SharedMemory> shm) : shm_(std::move(shm)) {}
  std::unique_ptr<SharedMemory> shm_;
};

}  // namespace plat
