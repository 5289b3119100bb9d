#pragma once
// How the DataRadio road benchmarks measure a run of round trips: the wall
// clock, the process's CPU time and context switches, and the CPU time of
// the thread on the echoing side (the peer).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "../road_bench.h"

namespace drroad {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kPayload = 512;
constexpr std::uint32_t kWaitMs = 30000;  // a lost packet fails the run, it never hangs it

inline std::string payload() { return roadbench::payload(kPayload); }

// CPU time of one thread of this process; 0 when it is gone.
inline double threadCpuSeconds(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

inline double secondsSince(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

// Voluntary and forced, of every thread of the process: each hand-off
// between threads costs at least one.
inline double contextSwitches() {
  rusage r;
  ::getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_nvcsw + r.ru_nivcsw);
}

// Where a measurement starts.
struct Start {
  explicit Start(pid_t peer) : peerTid(peer), peerCpu(threadCpuSeconds(peer)) {}
  SteadyClock::time_point wall = SteadyClock::now();
  double cpu = roadbench::cpuSeconds();
  double switches = contextSwitches();
  pid_t peerTid;
  double peerCpu;
};

// Round trips per second by the wall clock, and per round trip: the whole
// process's CPU, the echoing side's share of it, and the context switches.
inline void report(benchmark::State& state, const Start& start) {
  const double n = static_cast<double>(state.iterations());
  state.counters["rt_per_s"] = n / secondsSince(start.wall);
  state.counters["cpu_us_per_rt"] = (roadbench::cpuSeconds() - start.cpu) * 1e6 / n;
  state.counters["peer_cpu_us_per_rt"] = (threadCpuSeconds(start.peerTid) - start.peerCpu) * 1e6 / n;
  state.counters["cs_per_rt"] = (contextSwitches() - start.switches) / n;
}

}  // namespace drroad
