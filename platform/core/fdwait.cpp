#include "plat/fdwait.h"

#include <poll.h>

#include <cerrno>

#include "core.h"
#include "plat/winconst.h"

namespace plat {
namespace {

// Under a manual clock nothing tells poll that the clock moved, so the wait
// looks at the clock in short slices; the real clock needs no slicing.
constexpr int kManualSliceMs = 2;

// Marks the caller as waiting on the clock for the current epoch, as the
// platform's own waits do, and undoes it when the wait ends.
class ClockWaiter {
 public:
  ~ClockWaiter() {
    if (!counted_) return;
    detail::Core& c = detail::core();
    std::lock_guard<std::mutex> g(c.mu);
    if (c.clockEpoch == epoch_) --c.clockWaiters;
  }
  void refresh() {
    detail::Core& c = detail::core();
    std::lock_guard<std::mutex> g(c.mu);
    if (counted_ && c.clockEpoch == epoch_) return;
    epoch_ = c.clockEpoch;
    counted_ = true;
    ++c.clockWaiters;
  }

 private:
  bool counted_ = false;
  std::uint64_t epoch_ = 0;
};

}  // namespace

FdWait waitReadable(int fd, int wakeFd, std::uint32_t timeoutMs) {
  detail::Core& c = detail::core();
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> g(c.mu);
    generation = c.clockGeneration;
  }
  std::uint64_t start = detail::nowMs();
  ClockWaiter waiter;
  for (;;) {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const bool manual = c.manual.load(std::memory_order_acquire);
    int slice = -1;
    if (timeoutMs != INFINITE) {
      {
        std::lock_guard<std::mutex> g(c.mu);
        if (c.clockGeneration != generation) {
          // A replaced clock restarts the time-out, as in every platform wait.
          generation = c.clockGeneration;
          start = detail::nowMs();
        }
      }
      const std::uint64_t now = detail::nowMs();
      if (now - start >= timeoutMs) {
        // A last look: data that is already there is not a time-out.
        if (::poll(fds, 2, 0) > 0) break;
        return FdWait::TimedOut;
      }
      waiter.refresh();
      const std::uint64_t left = start + timeoutMs - now;
      slice = manual ? kManualSliceMs : static_cast<int>(left > 60000 ? 60000 : left);
    } else if (manual) {
      slice = kManualSliceMs * 50;  // only the clock generation can matter here
    }
    const int n = ::poll(fds, 2, slice);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FdWait::Failed;
    }
    if (n > 0) break;
  }
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
  if (::poll(fds, 2, 0) < 0) return FdWait::Failed;
  if (wakeFd >= 0 && (fds[0].revents & POLLIN)) return FdWait::Woken;
  if (fds[1].revents & (POLLIN | POLLERR)) return FdWait::Ready;
  if (fds[1].revents & (POLLNVAL | POLLHUP)) return FdWait::Failed;
  return FdWait::Ready;
}

}  // namespace plat
