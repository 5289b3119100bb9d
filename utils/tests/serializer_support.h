#pragma once
// Helpers for the serializer and active-queue tests.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "../src/serializer_state.h"
#include "plat/thread.h"
#include "zantest/eventually.h"
#include "zan/serializer.h"

// Reaches the serializer's state (its lock and events) for checks.
struct SerializerTestAccess {
  static Serializer::State& state(Serializer& s) { return *s.m_state; }
};

namespace zantest {

// Whether another thread could enter the serializer's lock right now.
inline bool lockFreeForOthers(Serializer& s) {
  std::atomic<int> got{-1};
  std::thread t([&] {
    auto& lock = SerializerTestAccess::state(s).lock;
    got = lock.try_lock() ? 1 : 0;
    if (got == 1) lock.unlock();
  });
  t.join();
  return got == 1;
}

// An active object that records its handler runs in a shared journal.
class RecordingObject : public ActiveObject {
 public:
  explicit RecordingObject(int tag, std::vector<int>* journal = nullptr, std::mutex* mu = nullptr)
      : tag_(tag), journal_(journal), mu_(mu) {}
  void handler() override {
    clearActivated();
    ++runs;
    runThread = plat::currentThreadId();
    if (journal_) {
      std::lock_guard<std::mutex> g(*mu_);
      journal_->push_back(tag_);
    }
  }
  std::atomic<int> runs{0};
  std::atomic<std::uint32_t> runThread{0};

 private:
  int tag_;
  std::vector<int>* journal_;
  std::mutex* mu_;
};

}  // namespace zantest
