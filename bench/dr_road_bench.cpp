// 512-byte packets through the whole DataRadio road and back: the core
// stand-in hands each packet to the zanmobdr plug-in that it loaded by the
// section's NetworkDLL, the driver frames it in DMP and writes it through the
// modem line's pass-through call and the port onto a pseudo-terminal, and the
// simulated modem and gateway on the far side acknowledge it, send the
// network acknowledgement and echo the data, each frame waiting for the
// driver's ACK. Beside it, in the same run, a plain program echoes the same
// payload over the same kind of pseudo-terminal pair with read and write,
// and another plain program speaks the same DMP exchange to a simulator
// directly (the protocol's own floor). All are ping-pong: the next packet
// goes out once the echo is back.
//
// Reported: round trips per second (wall time), the process's CPU time and
// context switches per round trip and the echoing side's share of the CPU,
// the ratios of the road's round-trip rate to the two plain programs', a
// timeline of where one round trip of
// the road spends its time, and what a connected idle driver costs beside a
// serializer alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dr_road/measure.h"
#include "dr_road/peers.h"
#include "dr_road/road.h"
#include "sched_totals.h"
#include "zan/serializer.h"

namespace {

using namespace drroad;

constexpr double kIdleSeconds = 3;

void BM_RoadEcho(benchmark::State& state) {
  Road* r = road();
  if (!r) {
    state.SkipWithError(roadError().c_str());
    return;
  }
  const std::string data = payload();
  r->expect(data);
  const Start start(r->simThread());
  for (auto _ : state) {
    if (!r->roundTrip(data)) {
      state.SkipWithError("a packet did not come back intact");
      return;
    }
  }
  report(state, start);
}

// ---- where one round trip of the road spends its time ----

// Medians over a number of round trips, from the bench thread's send (t0):
//   frame_in     the simulator has the data frame (and has sent its ACK and
//                the network acknowledgement frame 'a')
//   dack_acked   the driver's ACK of 'a' reached the simulator, which then
//                sends the echo frame 's'
//   echo_at_core the echo reached the core
//   echo_acked   the driver's ACK of 's' reached the simulator
// Times are taken when the simulator publishes a handled chunk, so each
// includes its read and decode.
void BM_RoadTimeline(benchmark::State& state) {
  Road* r = road();
  if (!r) {
    state.SkipWithError(roadError().c_str());
    return;
  }
  using Kind = drsim::LogEntry::Kind;
  const std::string data = payload();
  r->expect(data);
  std::vector<double> samples[5];  // the four points and the round trip as the bench thread saw it
  for (auto _ : state) {
    r->recordTimeline(true);
    const auto t0 = SteadyClock::now();
    if (!r->roundTrip(data)) {
      state.SkipWithError("a packet did not come back intact");
      return;
    }
    const auto t1 = SteadyClock::now();
    // The last ACK may still be on its way once the core has the echo.
    std::vector<SimEvent> ev;
    for (int i = 0; i < 1000; ++i) {
      ev = r->simEvents();
      if (std::count_if(ev.begin(), ev.end(), [](const SimEvent& e) { return e.kind == Kind::ControlIn; }) >= 2) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    const auto packets = r->packetTimes();
    r->recordTimeline(false);
    SteadyClock::time_point frameIn{}, dackAcked{}, echoAcked{};
    int acks = 0;
    for (const auto& e : ev) {
      if (e.kind == Kind::FrameIn && e.letter == 'q') frameIn = e.at;
      if (e.kind == Kind::ControlIn && e.byte == 0x06) (++acks == 1 ? dackAcked : echoAcked) = e.at;
    }
    if (frameIn == SteadyClock::time_point{} || acks != 2 || packets.size() != 1) continue;  // an odd one out
    auto us = [&](SteadyClock::time_point t) { return std::chrono::duration<double, std::micro>(t - t0).count(); };
    samples[0].push_back(us(frameIn));
    samples[1].push_back(us(dackAcked));
    samples[2].push_back(us(packets[0]));
    samples[3].push_back(us(echoAcked));
    samples[4].push_back(us(t1));
  }
  if (samples[4].empty()) return;
  // Medians: a rare slow one (the machine is shared) does not move them.
  auto quantile = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  const char* names[] = {"us_frame_in", "us_dack_acked", "us_echo_at_core", "us_echo_acked", "us_rt"};
  for (int i = 0; i < 5; ++i) state.counters[names[i]] = quantile(samples[i], 0.5);
  state.counters["us_rt_p90"] = quantile(samples[4], 0.9);
  state.counters["us_rt_p99"] = quantile(samples[4], 0.99);
  state.counters["samples"] = static_cast<double>(samples[4].size());
}

// ---- idle cost ----

std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(task.path().filename());
  return ids;
}

void measureIdle(benchmark::State& state, const std::set<std::string>& skip) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const SchedTotals before = schedTotals(skip);
  std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
  const SchedTotals after = schedTotals(skip);
  state.counters["cpu_us_per_s"] = (after.runNs - before.runNs) / 1e3 / kIdleSeconds;
  state.counters["wakes_per_s"] = (after.slices - before.slices) / kIdleSeconds;
}

// A serializer with nothing to do: only its own thread is counted.
void BM_IdleSerializerAlone(benchmark::State& state) {
  for (auto _ : state) {
    const auto existing = threadIds();
    Serializer alone;
    alone.init();
    alone.start();
    measureIdle(state, existing);
    alone.exit();
  }
}

// The connected road with no traffic: the core's window thread and close
// channel, the driver's serializer, the modem line's serializer and port
// thread, and the simulator's thread.
void BM_IdleConnectedRoad(benchmark::State& state) {
  Road* r = road();
  if (!r) {
    state.SkipWithError(roadError().c_str());
    return;
  }
  for (auto _ : state) measureIdle(state, {});
}

// The three echoes take turns, a few rounds each, so that a busy spell of
// the (shared) machine does not fall on one of them only; the figures are
// the medians of the rounds.
constexpr int kRounds = 3;

void registerBenchmarks() {
  using benchmark::RegisterBenchmark;
  RegisterBenchmark("idle/serializer_alone", BM_IdleSerializerAlone)->Iterations(1)->Unit(benchmark::kMillisecond);
  for (int round = 1; round <= kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    RegisterBenchmark(("echo/plain" + suffix).c_str(), BM_PlainEcho)
        ->UseRealTime()->MinTime(1.5)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(("echo/dmp_plain" + suffix).c_str(), BM_DmpPlainEcho)
        ->UseRealTime()->MinTime(1.5)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(("echo/road" + suffix).c_str(), BM_RoadEcho)
        ->UseRealTime()->MinTime(1.5)->Unit(benchmark::kMicrosecond);
  }
  RegisterBenchmark("timeline/road", BM_RoadTimeline)->UseRealTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("idle/connected_road", BM_IdleConnectedRoad)->Iterations(1)->Unit(benchmark::kMillisecond);
}

// Prints the round-trip ratio and the idle comparison after the table.
class RoadReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      const std::string kind = name.substr(0, name.find('/', name.find('/') + 1));
      for (const auto& [key, c] : r.counters) values_[kind + "." + key].push_back(c.value);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double road = get("echo/road.rt_per_s"), plain = get("echo/plain.rt_per_s");
    if (road > 0 && plain > 0) {
      const double ratio = road / plain;
      std::printf("\n512-byte round trips: road %.0f/s, %.1f us CPU each (%.1f us of them the simulator's); "
                  "plain echo %.0f/s, %.1f us CPU each (%.1f us the echoing thread's)\n",
                  road, get("echo/road.cpu_us_per_rt"), get("echo/road.peer_cpu_us_per_rt"), plain,
                  get("echo/plain.cpu_us_per_rt"), get("echo/plain.peer_cpu_us_per_rt"));
      std::printf("ratio road/plain (medians of %d rounds): %.1f%% (target: at least 50%%) -> %s; by round:", kRounds,
                  ratio * 100, ratio >= 0.5 ? "met" : "NOT met");
      const auto& roads = values_.at("echo/road.rt_per_s");
      const auto& plains = values_.at("echo/plain.rt_per_s");
      for (std::size_t i = 0; i < roads.size() && i < plains.size(); ++i) std::printf(" %.1f%%", roads[i] / plains[i] * 100);
      std::printf("\n");
      if (const double dmp = get("echo/dmp_plain.rt_per_s"); dmp > 0) {
        std::printf("the same DMP exchange by a plain program: %.0f/s, %.1f us CPU each (%.1f us the simulator's), "
                    "%.1f%% of the plain echo; the road reaches %.1f%% of it (target: at least 60%%) -> %s\n",
                    dmp, get("echo/dmp_plain.cpu_us_per_rt"), get("echo/dmp_plain.peer_cpu_us_per_rt"),
                    dmp / plain * 100, road / dmp * 100, road / dmp >= 0.6 ? "met" : "NOT met");
      }
      std::printf("context switches per round trip: road %.1f, DMP plain program %.1f, plain echo %.1f\n",
                  get("echo/road.cs_per_rt"), get("echo/dmp_plain.cs_per_rt"), get("echo/plain.cs_per_rt"));
    }
    if (get("timeline/road.samples") > 0) {
      std::printf("one road round trip (medians, us after the send): frame at the simulator %.0f, its network ack "
                  "acked %.0f, echo at the core %.0f, echo acked %.0f; round trip %.0f (p90 %.0f, p99 %.0f)\n",
                  get("timeline/road.us_frame_in"), get("timeline/road.us_dack_acked"),
                  get("timeline/road.us_echo_at_core"), get("timeline/road.us_echo_acked"), get("timeline/road.us_rt"),
                  get("timeline/road.us_rt_p90"), get("timeline/road.us_rt_p99"));
    }
    if (values_.count("idle/connected_road.cpu_us_per_s") && values_.count("idle/serializer_alone.cpu_us_per_s")) {
      std::printf("idle CPU: connected road %.1f us/s (%.1f wakes/s), serializer alone %.1f us/s (%.1f wakes/s)\n",
                  get("idle/connected_road.cpu_us_per_s"), get("idle/connected_road.wakes_per_s"),
                  get("idle/serializer_alone.cpu_us_per_s"), get("idle/serializer_alone.wakes_per_s"));
    }
  }

 private:
  // The median of the rounds; 0 when there is none.
  double get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> values_;
};

}  // namespace

int main(int argc, char** argv) {
  registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  RoadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  closeRoad();
  benchmark::Shutdown();
  return 0;
}
