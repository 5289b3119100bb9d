#pragma once
// Threads with 32-bit ids. A Thread is waitable: it is signalled once its
// procedure returned and its message queue and windows are gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "plat/sync.h"

namespace plat {

// The calling thread's id: unique in the process, never 0. Threads not
// started through Thread get one on first use.
std::uint32_t currentThreadId();

class Thread final : public Waitable {
 public:
  using Proc = std::function<std::uint32_t()>;

  // Starts proc on a new thread at once. Null when no thread could be made.
  // The id is known (and thread messages can be posted to it) before the
  // thread runs.
  static std::unique_ptr<Thread> start(Proc proc);

  // Waits for the thread to end (the owner has told it to end before);
  // called on the thread itself it lets the thread run on detached.
  ~Thread() override;

  std::uint32_t id() const { return id_; }
  // The procedure's result, once the thread has ended.
  std::optional<std::uint32_t> exitCode() const;

  // Test seam: the next start() fails as if the system had no thread left.
  static void failNextStartForTest();

 private:
  // What the running thread reaches of its Thread object; cleared when the
  // object goes away first (deleted on its own thread).
  struct Link {
    Thread* owner;
  };
  Thread() = default;
  bool signaledLocked() const override { return ended_; }
  static void run(std::shared_ptr<Link> link, Proc proc, std::shared_ptr<detail::ThreadState> state);

  std::shared_ptr<Link> link_;
  std::uint32_t id_ = 0;
  bool ended_ = false;
  std::uint32_t exitCode_ = 0;
  std::thread thread_;
};

}  // namespace plat
