#pragma once
// The road through the core stand-in, as the road benchmarks drive it: the
// core opens an interface ("ConnInt1" unless told) of the install folder the
// benchmark prepared, and each round trip sends one packet and waits for its echo,
// which must come back unchanged.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "road_bench.h"
#include "zansvc/core.h"
#include "zantest/road_install.h"
#include "zantest/temp_dir.h"

namespace roadbench {

constexpr std::uint32_t kRoadWaitMs = 30000;  // a lost packet fails the run, it never hangs it

class CoreRoad {
 public:
  explicit CoreRoad(std::string data) : data_(std::move(data)) {}
  ~CoreRoad() {
    if (iface_) iface_->shutdown(kRoadWaitMs);
    iface_.reset();
    core_.reset();
  }
  CoreRoad(const CoreRoad&) = delete;
  CoreRoad& operator=(const CoreRoad&) = delete;

  // False (with error) when the interface does not open.
  bool open(std::string* error, std::u16string_view section = u"ConnInt1") {
    core_ = std::make_unique<zansvc::Core>();
    iface_ = zansvc::Interface::open(
        section, nullptr, [this](const zansvc::Seen& s) { onSeen(s); }, error);
    if (!iface_ || iface_->waitUntilOpen(kRoadWaitMs) != zansvc::Interface::OpenResult::Open) return false;
    // The round trips are counted here; a record of each would make the
    // stand-in's bookkeeping part of every figure.
    iface_->keepRecords(false);
    return true;
  }

  // One packet out and its echo back, unchanged.
  bool roundTrip() {
    std::unique_lock<std::mutex> g(m_);
    const std::size_t want = packets_ + 1;
    g.unlock();
    if (!iface_->sendPacket(std::string_view(data_))) return false;
    g.lock();
    return cv_.wait_for(g, std::chrono::milliseconds(kRoadWaitMs), [&] { return packets_ >= want; }) && intact_;
  }

  // Round trips for the whole benchmark, reported as "road"; false when one
  // failed.
  bool run(benchmark::State& state) {
    bool ok = true;
    const Measure start;
    for (auto _ : state) {
      if (!roundTrip()) {
        ok = false;
        break;
      }
    }
    start.report(state, "road");
    return ok;
  }

 private:
  void onSeen(const zansvc::Seen& s) {
    if (s.kind != zansvc::Seen::Kind::Packet) return;
    {
      std::lock_guard<std::mutex> g(m_);
      ++packets_;
      if (s.data.size() != data_.size() || std::memcmp(s.data.data(), data_.data(), data_.size()) != 0) intact_ = false;
    }
    // Woken after the unlock: a waiter woken under the lock would only block
    // on it again.
    cv_.notify_all();
  }

  const std::string data_;
  std::unique_ptr<zansvc::Core> core_;
  std::unique_ptr<zansvc::Interface> iface_;
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t packets_ = 0;
  bool intact_ = true;
};

// One road against its simulator, measured: an install folder made by
// makeInstall(dir), the simulator opened with `options`, the connection
// written by connect(install, slavePath), then the core stand-in's round
// trips. afterOpen(road) runs before the timing and may fail the set-up;
// afterRun(road) runs once the round trips are done, the road still up.
template <class Simulator, class Options, class MakeInstall, class Connect, class AfterOpen, class AfterRun>
void simRoad(benchmark::State& state, std::string data, const Options& options, MakeInstall makeInstall,
             Connect connect, AfterOpen afterOpen, AfterRun afterRun) {
  zantest::TempDir dir;
  const std::string install = makeInstall(dir.path());
  std::string err;
  auto sim = Simulator::open(options, &err);
  if (install.empty() || !sim) {
    state.SkipWithError("set-up");
    return;
  }
  connect(install, sim->slavePath());
  {
    CoreRoad road(std::move(data));
    if (!road.open(&err) || !afterOpen(road)) {
      state.SkipWithError("the interface did not open");
    } else if (!road.run(state)) {
      state.SkipWithError("a packet was lost or changed");
    } else {
      afterRun(road);
    }
  }
  sim.reset();
  zantest::resetProcess();
}

template <class Simulator, class Options, class MakeInstall, class Connect>
void simRoad(benchmark::State& state, std::string data, const Options& options, MakeInstall makeInstall,
             Connect connect) {
  simRoad<Simulator>(
      state, std::move(data), options, makeInstall, connect, [](CoreRoad&) { return true; }, [](CoreRoad&) {});
}

// The main() of a road benchmark: every benchmark, then the ratios of the
// road's rate to the one-thread program's (kept under `plain`) and of both
// to the plain echo's.
inline int mainWithRatios(int argc, char** argv, const std::string& plain) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = rates();
  if (r.count("road") && r.count("echo") && r.count(plain)) {
    std::printf("ratios: road/%s %.2f  road/echo %.2f  %s/echo %.2f\n", plain.c_str(), r["road"] / r[plain],
                r["road"] / r["echo"], plain.c_str(), r[plain] / r["echo"]);
  }
  return 0;
}

}  // namespace roadbench
