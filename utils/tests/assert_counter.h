#pragma once
// Counts the assertion events (0xC0020005) that reach the trace log of a
// test's TraceEnv from the moment the counter is made.
#include <string>

#include "zantest/trace_env.h"

namespace zantest {

class AssertCounter {
 public:
  explicit AssertCounter(const TraceEnv& env) : env_(env), base_(total()) {}

  int count() const { return total() - base_; }

  // The location of the last assertion logged, e.g. "Packet,123:".
  std::string lastLocation() const {
    std::string location;
    for (const std::string& line : env_.logLines()) {
      auto at = line.find(kMarker);
      if (at == std::string::npos) continue;
      auto start = at + kMarker.size();
      location = line.substr(start, line.find(' ', start) - start);
    }
    return location;
  }

 private:
  static inline const std::string kMarker = "EVENT 0xC0020005 ";

  int total() const {
    int n = 0;
    for (const std::string& line : env_.logLines())
      if (line.find(kMarker) != std::string::npos) ++n;
    return n;
  }

  const TraceEnv& env_;
  int base_;
};

}  // namespace zantest
