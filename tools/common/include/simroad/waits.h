#pragma once
// The waits a simulator offers its tests on things no event announces (its
// thread at rest, the driver's side done reading), in real time so that a
// test on the manual clock does not stop them.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "simroad/pty.h"

namespace simroad {

// Looks at pred every millisecond until it holds (true) or the time-out
// passed (false).
template <class Pred>
bool pollUntil(Pred pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until the driver's side has read everything written to it. Its
// input queue is seen only through a descriptor of its own, opened just to
// ask; false when that cannot be opened.
inline bool waitDrained(const std::string& slavePath, int timeoutMs) {
  const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return false;
  const bool drained = pollUntil([&] { return !readable(slave); }, timeoutMs);
  ::close(slave);
  return drained;
}

}  // namespace simroad
