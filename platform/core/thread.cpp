/*
 * Starts threads and reports their exit codes to waiters. A Thread and its running procedure share
 * a Link. The procedure writes its code into the owner named there, and the destructor clears that
 * owner under the core lock before joining. Thread ids come from a core thread state that the new
 * thread adopts and gives back when it ends.
 */
#include <atomic>
#include <system_error>

#include "core.h"
#include "plat/thread.h"

namespace plat {

namespace {
std::atomic<bool> g_failNextStart{false};
}

std::uint32_t currentThreadId() { return detail::self().id; }

// Makes exactly one later start fail, because start exchanges the flag back to false.
void Thread::failNextStartForTest() { g_failNextStart.store(true); }

std::unique_ptr<Thread> Thread::start(Proc proc) {
  if (!proc || g_failNextStart.exchange(false)) return nullptr;
  std::unique_ptr<Thread> t(new Thread);
  auto state = detail::newThreadState();
  t->id_ = state->id;
  t->link_ = std::make_shared<Link>(Link{t.get()});
  try {
    t->thread_ = std::thread(&Thread::run, t->link_, std::move(proc), state);
  } catch (const std::system_error&) {
    detail::Retired retired;  // let go after the lock
    std::lock_guard<std::mutex> g(waitLock());
    // retired is declared before the guard, so it is destroyed after the lock is released.
    retired = detail::retireLocked(*state);  // a thread that never ran has no windows
    return nullptr;
  }
  return t;
}

void Thread::run(std::shared_ptr<Link> link, Proc proc, std::shared_ptr<detail::ThreadState> state) {
  detail::adoptThreadState(std::move(state));
  const std::uint32_t code = proc();
  proc = nullptr;  // what the procedure captured goes while the thread still counts as running
  detail::retireCurrentThread();
  std::lock_guard<std::mutex> g(waitLock());
  // Null once the Thread object is gone; the code is then dropped.
  if (Thread* owner = link->owner) {
    owner->exitCode_ = code;
    owner->ended_ = true;
    owner->wakeWaitersLocked();
  }
}

Thread::~Thread() {
  {
    std::lock_guard<std::mutex> g(waitLock());
    link_->owner = nullptr;
  }
  if (thread_.joinable()) {
    // A thread destroying its own Thread cannot join itself; run then finds the owner cleared.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

std::optional<std::uint32_t> Thread::exitCode() const {
  std::lock_guard<std::mutex> g(waitLock());
  // ended_ and exitCode_ are written by run under this same lock.
  if (!ended_) return std::nullopt;
  return exitCode_;
}

}  // namespace plat
