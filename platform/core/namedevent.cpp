/*
 * A cross-process event whose state is a word in shared memory named "event:" plus the given name.
 * set stores 1 and wakes every futex waiter. reset stores 0 and wakes no one. wait re-checks the
 * word after every wake-up, and it keeps its own deadline because the futex can return early.
 */
#include "plat/namedevent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace plat {
namespace {

// signaled is 0 or 1. manual is 1 for a manual-reset event.
struct Block {
  std::atomic<std::uint32_t> signaled;
  std::uint32_t manual;
};
// The futex calls treat the atomic as a plain 32-bit word in memory that other processes map.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

Block* blockOf(SharedMemory& shm) { return static_cast<Block*>(shm.data()); }

// Shared (not private) futex operations: the word is in memory that other
// processes map.
long futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::open(std::string_view name, Kind kind, bool initiallySet, DWORD* error) {
  std::string shmName = "event:";
  shmName += name;
  auto shm = SharedMemory::open(shmName, sizeof(Block), error, [&](void* p) {
    auto* b = new (p) Block;
    b->signaled.store(initiallySet ? 1 : 0);
    b->manual = kind == ManualReset ? 1 : 0;
  });
  if (!shm) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(shm)));
}

void NamedEvent::set() {
  Block* b = blockOf(*shm_);
  b->signaled.store(1);
  futexWakeAll(&b->signaled);
}

void NamedEvent::reset() { blockOf(*shm_)->signaled.store(0); }

DWORD NamedEvent::wait(DWORD timeoutMs) {
  Block* b = blockOf(*shm_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A manual-reset event lets every waiter pass and stays set. An auto-reset event is claimed by
    // exchanging 1 for 0, so only one waiter wins each set.
    if (b->manual) {
      if (b->signaled.load() == 1) return WAIT_OBJECT_0;
    } else {
      std::uint32_t one = 1;
      if (b->signaled.compare_exchange_strong(one, 0)) return WAIT_OBJECT_0;
    }
    timespec ts{};
    const timespec* timeout = nullptr;
    if (timeoutMs != INFINITE) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds(0)) return WAIT_TIMEOUT;
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &ts;
    }
    // The kernel sleeps only while the word is still 0, so a set that lands between the check
    // above and this call is not lost. The return value is ignored; the loop checks the word and
    // the deadline again.
    futexWait(&b->signaled, 0, timeout);
  }
}

}  // namespace plat
