#include "plat/vxd.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "plat/module.h"
#include "plat/sync.h"

namespace plat::vmm {

struct Semaphore {
  std::mutex m;
  std::condition_variable cv;
  std::int64_t count;
  std::size_t blocked = 0;
  std::uint64_t waitsBegun = 0;
};

Semaphore* createSemaphore(std::int32_t count) { return new Semaphore{{}, {}, count}; }

void destroySemaphore(Semaphore* s) { delete s; }

void waitSemaphore(Semaphore* s, std::uint32_t /*flags*/) {
  std::unique_lock<std::mutex> g(s->m);
  ++s->waitsBegun;
  ++s->blocked;
  s->cv.wait(g, [s] { return s->count > 0; });
  --s->blocked;
  --s->count;
}

std::size_t semaphoreBlocked(Semaphore* s) {
  std::lock_guard<std::mutex> g(s->m);
  return s->blocked;
}

std::uint64_t semaphoreWaitsBegun(Semaphore* s) {
  std::lock_guard<std::mutex> g(s->m);
  return s->waitsBegun;
}

void signalSemaphore(Semaphore* s) {
  {
    std::lock_guard<std::mutex> g(s->m);
    ++s->count;
  }
  s->cv.notify_one();
}

// The device's mutex guards a few pointer moves; the platform's lock spins
// briefly before it sleeps, which is what such a lock wants.
struct Mutex {
  CriticalSection m;
};

Mutex* createMutex() { return new Mutex; }

void destroyMutex(Mutex* m) { delete m; }

void enterMutex(Mutex* m, std::uint32_t /*flags*/) { m->m.lock(); }

void leaveMutex(Mutex* m) { m->m.unlock(); }

namespace {

// The one application-time worker. It is a function-local static so that it
// exists before any device can queue to it and is joined after every device
// unloaded, at the process's end.
class AppyTimeWorker {
 public:
  ~AppyTimeWorker() {
    {
      std::lock_guard<std::mutex> g(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void post(AppyTimeCallback cb, std::uintptr_t ref) {
    std::lock_guard<std::mutex> g(m_);
    queue_.emplace_back(cb, ref);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
  }

  void waitIdle() {
    std::unique_lock<std::mutex> g(m_);
    idle_.wait(g, [this] { return queue_.empty() && !running_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      cv_.wait(g, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping with nothing left
      auto [cb, ref] = queue_.front();
      queue_.pop_front();
      running_ = true;
      g.unlock();
      cb(ref);
      g.lock();
      running_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::pair<AppyTimeCallback, std::uintptr_t>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

AppyTimeWorker& appyTime() {
  static AppyTimeWorker worker;
  return worker;
}

}  // namespace

void callAtAppyTime(AppyTimeCallback callback, std::uintptr_t refData, std::uint32_t /*flags*/) {
  appyTime().post(callback, refData);
}

void waitAppyTimeIdle() { appyTime().waitIdle(); }

bool shellCallDll(const char* module, const char* proc, std::uint32_t argBytes, const void* args,
                  std::uint32_t* result) {
  Module lib(module);
  auto fn = lib.symbol<Dll16Proc>(proc);
  if (!fn) return false;
  const std::uint32_t r = fn(args, argBytes);
  if (result) *result = r;
  return true;
}

}  // namespace plat::vmm
