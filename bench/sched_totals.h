#pragma once
// What the threads of this process other than the measuring one cost over a
// stretch of time, from the scheduler's own accounting (finer than the
// tick-sampled CPU clocks): run time in ns and how often they ran.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

struct SchedTotals {
  double runNs = 0;
  double slices = 0;
};

// Every thread but the calling one and those named in `skip`.
inline SchedTotals schedTotals(const std::set<std::string>& skip = {}) {
  SchedTotals t;
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string id = task.path().filename();
    if (id == self || skip.count(id) != 0) continue;
    std::ifstream in(task.path() / "schedstat");
    double run = 0, wait = 0, slices = 0;
    if (in >> run >> wait >> slices) {
      t.runNs += run;
      t.slices += slices;
    }
  }
  return t;
}
