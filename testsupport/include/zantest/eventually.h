#pragma once
// "It eventually happens" in real time, with a generous bound, for tests
// that run on the manual clock and so cannot use the platform's waits.
#include <chrono>
#include <thread>

namespace zantest {

template <typename Pred>
bool eventually(Pred pred, int realMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zantest
