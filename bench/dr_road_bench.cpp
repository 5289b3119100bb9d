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
// Reported: round trips per second (wall time), the process's CPU time per
// round trip and the echoing side's share of it, the ratio of the road's
// round-trip rate to the plain echo's, a timeline of where one round trip of
// the road spends its time, and what a connected idle driver costs beside a
// serializer alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../tools/drsim/e2e/road_setup.h"
#include "drsim/simulator.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/tapi.h"
#include "road_bench.h"
#include "sched_totals.h"
#include "zan/install.h"
#include "zan/serializer.h"
#include "zansvc/core.h"
#include "zantest/temp_dir.h"

namespace {

using roadbench::cpuSeconds;
using roadbench::readFull;
using roadbench::writeFull;

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kPayload = 512;
constexpr std::uint32_t kWaitMs = 30000;  // a lost packet fails the run, it never hangs it
constexpr double kIdleSeconds = 3;

std::string payload() { return roadbench::payload(kPayload); }

// CPU time of one thread of this process; 0 when it is gone.
double threadCpuSeconds(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

double secondsSince(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// Where a measurement starts: the wall clock, the process's CPU time and
// that of the echoing side's thread (the peer).
struct Start {
  explicit Start(pid_t peer) : peerTid(peer), peerCpu(threadCpuSeconds(peer)) {}
  SteadyClock::time_point wall = SteadyClock::now();
  double cpu = cpuSeconds();
  pid_t peerTid;
  double peerCpu;
};

// Round trips per second by the wall clock, and CPU per round trip: the
// whole process's and the echoing side's share of it.
void report(benchmark::State& state, const Start& start) {
  const double n = static_cast<double>(state.iterations());
  state.counters["rt_per_s"] = n / secondsSince(start.wall);
  state.counters["cpu_us_per_rt"] = (cpuSeconds() - start.cpu) * 1e6 / n;
  state.counters["peer_cpu_us_per_rt"] = (threadCpuSeconds(start.peerTid) - start.peerCpu) * 1e6 / n;
}

// ---- the road ----

// One simulator event as the simulator's observer saw it.
struct SimEvent {
  drsim::LogEntry::Kind kind;
  char letter;
  std::uint8_t byte;
  SteadyClock::time_point at;
};

// The install folder, registry, runtime folder, serial provider line and
// simulator, a core and a connected DataRadio interface; made once and
// kept for all the road's benchmarks (the start-up takes seconds).
class Road {
 public:
  bool open(std::string* error) {
    install_ = drsim::road::makeInstall(dir_.path());
    if (install_.empty()) {
      *error = "registry";
      return false;
    }
    drsim::Options options;
    options.keepLog = false;  // a long run must not grow the log
    sim_ = drsim::Simulator::open(options, error);
    if (!sim_) return false;
    sim_->setObserver([this](const drsim::LogEntry& e) { onSimEvent(e); });
    drsim::road::writeConnection(install_, sim_->slavePath(), 115200);  // a fast line
    core_ = std::make_unique<zansvc::Core>();
    if (!core_->ok()) {
      *error = "core";
      return false;
    }
    iface_ = zansvc::Interface::open(u"ConnInt1", nullptr, [this](const zansvc::Seen& s) { onSeen(s); }, error);
    if (!iface_) return false;
    if (iface_->waitUntilOpen(kWaitMs) != zansvc::Interface::OpenResult::Open) {
      *error = "the interface did not open";
      return false;
    }
    return true;
  }

  ~Road() {
    if (iface_) iface_->shutdown(kWaitMs);
    iface_.reset();
    core_.reset();
    sim_.reset();
    plat::setTelephonyProvider(nullptr);
    plat::setRegistryRoot("");
    plat::setRuntimeDir("");
  }

  // One packet out and its echo back; false when it does not come back
  // or comes back changed.
  bool roundTrip(const std::string& data) {
    std::size_t want;
    {
      std::lock_guard<std::mutex> g(m_);
      want = packets_ + 1;
    }
    if (!iface_->sendPacket(std::string_view(data))) return false;
    std::unique_lock<std::mutex> g(m_);
    return changed_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return packets_ >= want; }) && !mismatch_;
  }

  void expect(const std::string& data) {
    std::lock_guard<std::mutex> g(m_);
    expected_ = data;
  }
  void recordTimeline(bool on) {
    std::lock_guard<std::mutex> g(m_);
    recording_ = on;
    simEvents_.clear();
    packetTimes_.clear();
  }
  std::vector<SimEvent> simEvents() {
    std::lock_guard<std::mutex> g(m_);
    return simEvents_;
  }
  std::vector<SteadyClock::time_point> packetTimes() {
    std::lock_guard<std::mutex> g(m_);
    return packetTimes_;
  }
  // The simulator's thread (known once it logged something: the start-up).
  pid_t simThread() const { return simTid_.load(); }

 private:
  // On the driver's thread that calls the core.
  void onSeen(const zansvc::Seen& s) {
    if (s.kind != zansvc::Seen::Kind::Packet) return;
    const auto now = SteadyClock::now();
    {
      std::lock_guard<std::mutex> g(m_);
      ++packets_;
      if (s.data.size() != expected_.size() || std::memcmp(s.data.data(), expected_.data(), expected_.size()) != 0)
        mismatch_ = true;
      if (recording_) packetTimes_.push_back(now);
    }
    changed_.notify_all();
  }
  // On the simulator's thread, once a step's answers went out.
  void onSimEvent(const drsim::LogEntry& e) {
    const auto now = SteadyClock::now();
    if (simTid_.load() == 0) simTid_ = ::gettid();
    std::lock_guard<std::mutex> g(m_);
    if (recording_) simEvents_.push_back({e.kind, static_cast<char>(e.frame.letter), e.byte, now});
  }

  testing_support::TempDir dir_;
  std::string install_;
  std::unique_ptr<drsim::Simulator> sim_;
  std::unique_ptr<zansvc::Core> core_;
  std::unique_ptr<zansvc::Interface> iface_;

  std::mutex m_;
  std::condition_variable changed_;
  std::size_t packets_ = 0;
  bool mismatch_ = false;
  std::string expected_;
  bool recording_ = false;
  std::vector<SimEvent> simEvents_;
  std::vector<SteadyClock::time_point> packetTimes_;
  std::atomic<pid_t> simTid_{0};
};

std::unique_ptr<Road> g_road;
std::string g_roadError;

// The road, opened on first use; null (with g_roadError) when it could not
// be opened.
Road* road() {
  if (!g_road && g_roadError.empty()) {
    auto r = std::make_unique<Road>();
    if (r->open(&g_roadError)) {
      g_road = std::move(r);
    } else if (g_roadError.empty()) {
      g_roadError = "the road did not open";
    }
  }
  return g_road.get();
}

void BM_RoadEcho(benchmark::State& state) {
  Road* r = road();
  if (!r) {
    state.SkipWithError(g_roadError.c_str());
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

// ---- the plain echo ----

// Raw at the road's line speed; a read on the device side returns what has
// arrived, or nothing after ten seconds, so a lost answer fails the run
// instead of hanging it (and costs no extra call per read).
void setRaw(int fd) {
  termios t;
  if (fd < 0 || ::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B115200);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 100;
  ::tcsetattr(fd, TCSANOW, &t);
}

// A pseudo-terminal pair in raw mode on both sides, at the same line speed
// as the road's.
struct Pair {
  Pair() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    char buf[128];
    ::ptsname_r(master, buf, sizeof buf);
    slave = ::open(buf, O_RDWR | O_NOCTTY | O_CLOEXEC);
    setRaw(master);
    setRaw(slave);
  }
  ~Pair() {
    ::close(slave);
    ::close(master);
  }
  bool ok() const { return master >= 0 && slave >= 0; }
  int master = -1;
  int slave = -1;
};

void BM_PlainEcho(benchmark::State& state) {
  Pair pair;
  if (!pair.ok()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // The far side: every 512 bytes that arrive go back. It ends when the
  // near side closes (read fails).
  std::atomic<pid_t> echoTid{0};
  std::thread echo([&] {
    echoTid = ::gettid();
    char buf[kPayload];
    while (readFull(pair.master, buf, kPayload) && writeFull(pair.master, buf, kPayload)) {
    }
  });
  const std::string data = payload();
  char back[kPayload];
  bool intact = true;
  while (echoTid.load() == 0) std::this_thread::yield();
  const Start start(echoTid.load());
  for (auto _ : state) {
    if (!writeFull(pair.slave, data.data(), kPayload) || !readFull(pair.slave, back, kPayload) ||
        std::memcmp(back, data.data(), kPayload) != 0) {
      intact = false;
      break;
    }
  }
  if (intact) report(state, start);
  // Hanging up the near side ends the echo's read.
  ::close(pair.slave);
  pair.slave = -1;
  echo.join();
  if (!intact) state.SkipWithError("the plain echo failed");
}

// ---- the same DMP exchange by a plain program ----

// What the protocol and the simulator cost by themselves: one thread speaks
// DMP to a simulator of its own over a raw pseudo-terminal, as directly as
// it can (data frame out; its ACK and the network acknowledgement in; ACK
// out; the echo in; ACK out). Four line crossings per round trip, against
// the plain echo's two: the floor for any driver against this simulator.
class DmpClient {
 public:
  explicit DmpClient(int fd) : fd_(fd) {}
  // Reads until a control byte or a frame arrives.
  std::optional<drsim::Decoded> next() {
    for (;;) {
      while (at_ < got_) {
        if (auto d = decoder_.push(buf_[at_++])) return d;
      }
      const ssize_t r = ::read(fd_, buf_, sizeof buf_);
      if (r <= 0) return std::nullopt;
      got_ = static_cast<std::size_t>(r);
      at_ = 0;
    }
  }
  bool send(const drsim::Bytes& b) { return writeFull(fd_, reinterpret_cast<const char*>(b.data()), b.size()); }

 private:
  int fd_;
  drsim::Decoder decoder_;
  std::uint8_t buf_[4096];
  std::size_t got_ = 0;
  std::size_t at_ = 0;
};

bool isControl(const std::optional<drsim::Decoded>& d, std::uint8_t b) {
  return d && d->kind == drsim::Decoded::Kind::Control && d->byte == b;
}
bool isFrame(const std::optional<drsim::Decoded>& d, char letter) {
  return d && d->kind == drsim::Decoded::Kind::Frame && d->frame.letter == letter;
}

void BM_DmpPlainEcho(benchmark::State& state) {
  drsim::Options options;
  options.keepLog = false;
  options.greeting = false;
  std::string error;
  auto sim = drsim::Simulator::open(options, &error);
  if (!sim) {
    state.SkipWithError(error.c_str());
    return;
  }
  // An observer as on the road, which also tells the simulator's thread.
  std::atomic<pid_t> simTid{0};
  sim->setObserver([&](const drsim::LogEntry&) {
    if (simTid.load() == 0) simTid = ::gettid();
  });
  const int fd = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  setRaw(fd);
  const std::string text = payload();
  const drsim::Bytes data(text.begin(), text.end());
  const auto frame = drsim::encode(drsim::Frame{"AB", 'q', data});
  const drsim::Bytes ack{drsim::kAck};
  DmpClient client(fd);
  bool intact = fd >= 0 && frame.has_value();
  std::optional<Start> start;
  for (auto _ : state) {
    if (!intact) break;
    intact = client.send(*frame) && isControl(client.next(), drsim::kAck) && isFrame(client.next(), 'a') &&
             client.send(ack);
    if (!intact) break;
    auto echo = client.next();
    intact = isFrame(echo, 's') && echo->frame.data == data && client.send(ack);
    // The simulator's thread is known after its first answer; the first
    // round trip is left out of the CPU figures.
    if (!start && intact && simTid.load() != 0) start.emplace(simTid.load());
  }
  if (intact && start) report(state, *start);
  sim.reset();
  if (fd >= 0) ::close(fd);
  if (!intact) state.SkipWithError("the DMP exchange failed");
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
    state.SkipWithError(g_roadError.c_str());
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
    state.SkipWithError(g_roadError.c_str());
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
                    "%.1f%% of the plain echo; the road reaches %.1f%% of it\n",
                    dmp, get("echo/dmp_plain.cpu_us_per_rt"), get("echo/dmp_plain.peer_cpu_us_per_rt"),
                    dmp / plain * 100, road / dmp * 100);
      }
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
  g_road.reset();  // an orderly close before the process ends
  benchmark::Shutdown();
  return 0;
}
