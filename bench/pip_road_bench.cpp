// 512-byte packets through the whole private-IP road and back, in network
// namespaces of this process's own: the core stand-in hands each packet to
// the zanpip plug-in it loaded by the section's NetworkDLL, the driver sends
// it as a UDP datagram from the LAN adapter through the router namespace to
// zanpipgw in the gateway namespace, which echoes it; the driver's read
// thread hands the echo to the core. Beside it, in the same run and over the
// same links to the same zanpipgw: a plain UDP socket of this process whose
// sending thread reads the echo itself (the ceiling), and the same socket
// with a reader thread that hands each echo over (the driver's shape, one
// hand-off more, without the driver). All are ping-pong: the next packet
// goes once the echo is back.
//
// Reported: round trips per second (wall time), microseconds, the process's
// CPU time and its context switches (all, and voluntary) per round trip;
// the summary line gives the ratios of the median rates. Then a bound LAN
// driver left idle: how often each of the process's threads woke over a
// quiet stretch, the driver's threads apart from the core stand-in's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_road.h"
#include "road_bench.h"
#include "zansvc/core.h"
#include "zantest/netns.h"
#include "zantest/pip_road.h"
#include "zantest/temp_dir.h"

namespace {

using roadbench::rates;

constexpr std::size_t kPayload = 512;
constexpr std::uint16_t kGatewayPort = 8889;  // zanpipgw's and the driver's default
constexpr int kEchoWaitMs = 30000;             // a lost datagram fails the run, it never hangs it
constexpr auto kIdleSettle = std::chrono::milliseconds(500);
constexpr auto kIdleStretch = std::chrono::seconds(6);  // longer than any wait step of the port

// The install folder the road benchmarks open; empty when the set-up failed.
std::string g_install;

// Every measured run's iterations and rate by name, so that repetitions
// give medians.
std::map<std::string, std::vector<std::pair<double, double>>>& runs() {
  static std::map<std::string, std::vector<std::pair<double, double>>> r;
  return r;
}

// The median rate of the runs with the most iterations: the library's short
// trial runs that found the iteration count are left out.
double median(const std::vector<std::pair<double, double>>& all) {
  double most = 0;
  for (const auto& [n, rate] : all) most = std::max(most, n);
  std::vector<double> v;
  for (const auto& [n, rate] : all) {
    if (n == most) v.push_back(rate);
  }
  std::sort(v.begin(), v.end());
  const std::size_t k = v.size();
  return k % 2 == 1 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
}

// Context switches of every thread of the process: a thread that blocks
// switches voluntarily (each hand-off between threads costs at least one),
// one that a busy machine preempts is switched by force.
struct Switches {
  double voluntary = 0;
  double forced = 0;
  static Switches now() {
    rusage r;
    ::getrusage(RUSAGE_SELF, &r);
    return {static_cast<double>(r.ru_nvcsw), static_cast<double>(r.ru_nivcsw)};
  }
};

// Where a run of round trips starts; report() adds the switches to what
// roadbench::Measure gives.
struct Start {
  roadbench::Measure measure;
  Switches switches = Switches::now();
  void report(benchmark::State& state, const char* name) const {
    const double n = static_cast<double>(state.iterations());
    const Switches end = Switches::now();
    measure.report(state, name);
    runs()[name].emplace_back(n, rates()[name]);
    state.counters["us_per_rt"] = 1e6 / state.counters["rt_per_s"];
    state.counters["cs_per_rt"] = (end.voluntary - switches.voluntary + end.forced - switches.forced) / n;
    state.counters["vcs_per_rt"] = (end.voluntary - switches.voluntary) / n;
  }
};

// A UDP socket of this process on the LAN adapter the driver binds,
// connected to zanpipgw; -1 when it cannot be had.
int gatewaySocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr("10.1.0.1");
  sockaddr_in gateway{};
  gateway.sin_family = AF_INET;
  gateway.sin_addr.s_addr = inet_addr("10.9.0.2");
  gateway.sin_port = htons(kGatewayPort);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&gateway), sizeof gateway) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// One datagram in, within the wait; its length or -1.
ssize_t receive(int fd, std::string& into) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kEchoWaitMs) != 1) return -1;
  return ::recv(fd, into.data(), into.size(), 0);
}

bool same(const std::string& back, ssize_t n, const std::string& data) {
  return n == static_cast<ssize_t>(data.size()) && std::memcmp(back.data(), data.data(), data.size()) == 0;
}

// The ceiling: the sending thread reads the echo itself.
void BM_PlainUdp(benchmark::State& state) {
  const int fd = gatewaySocket();
  if (fd < 0) {
    state.SkipWithError("no UDP socket");
    return;
  }
  const std::string data = roadbench::payload(kPayload);
  std::string back(kPayload + 1, '\0');
  bool intact = true;
  const Start start;
  for (auto _ : state) {
    if (::send(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size()) ||
        !same(back, receive(fd, back), data)) {
      intact = false;
      break;
    }
  }
  start.report(state, "plain");
  ::close(fd);
  if (!intact) state.SkipWithError("a datagram was lost or changed");
}

// The driver's shape without the driver: a reader thread of its own takes
// each echo and hands it to the sending thread, one hand-off more than the
// ceiling.
void BM_PlainUdpReaderThread(benchmark::State& state) {
  const int fd = gatewaySocket();
  if (fd < 0) {
    state.SkipWithError("no UDP socket");
    return;
  }
  const std::string data = roadbench::payload(kPayload);
  std::mutex m;
  std::condition_variable cv;
  std::size_t echoes = 0;
  bool intact = true;
  bool stop = false;
  // Ends when the socket is shut down (the receive fails).
  std::thread reader([&] {
    std::string back(kPayload + 1, '\0');
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, -1) != 1 || (p.revents & POLLIN) == 0) break;
      const ssize_t n = ::recv(fd, back.data(), back.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      const bool ok = same(back, n, data);
      {
        std::lock_guard<std::mutex> g(m);
        ++echoes;
        intact = intact && ok;
      }
      cv.notify_one();
    }
    std::lock_guard<std::mutex> g(m);
    stop = true;
    cv.notify_one();
  });
  std::size_t want = 0;
  bool ok = true;
  const Start start;
  for (auto _ : state) {
    ++want;
    std::unique_lock<std::mutex> g(m);
    g.unlock();
    if (::send(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) {
      ok = false;
      break;
    }
    g.lock();
    if (!cv.wait_for(g, std::chrono::milliseconds(kEchoWaitMs), [&] { return echoes >= want || stop; }) ||
        echoes < want || !intact) {
      ok = false;
      break;
    }
  }
  start.report(state, "reader");
  ::shutdown(fd, SHUT_RDWR);
  reader.join();
  ::close(fd);
  if (!ok) state.SkipWithError("a datagram was lost or changed");
}

void BM_PipRoad(benchmark::State& state) {
  if (g_install.empty()) {
    state.SkipWithError("set-up");
    return;
  }
  roadbench::CoreRoad road(roadbench::payload(kPayload));
  std::string err;
  if (!road.open(&err, u"PipInt")) {
    state.SkipWithError(("the interface did not open: " + err).c_str());
    return;
  }
  // The first datagrams may meet a neighbour still being resolved.
  if (!road.roundTrip()) {
    state.SkipWithError("no echo");
    return;
  }
  bool intact = true;
  const Start start;
  for (auto _ : state) {
    if (!road.roundTrip()) {
      intact = false;
      break;
    }
  }
  start.report(state, "road");
  if (!intact) state.SkipWithError("a packet was lost or changed");
}

// Per thread of this process: how often it gave up the processor of its own
// accord (blocked: it had woken for something and went back to wait) and how
// often it ran at all.
struct ThreadCounts {
  double voluntary = 0;
  double runs = 0;
};

std::map<std::string, ThreadCounts> threadCounts() {
  std::map<std::string, ThreadCounts> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ThreadCounts c;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) c.voluntary = std::stod(line.substr(line.find(':') + 1));
    }
    std::ifstream sched(task.path() / "schedstat");
    double run = 0, wait = 0;
    sched >> run >> wait >> c.runs;
    out[task.path().filename()] = c;
  }
  return out;
}

std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& [id, c] : threadCounts()) ids.insert(id);
  return ids;
}

// A bound LAN driver with nothing to carry: its threads should sleep until
// the network or the core has something for them. The driver's threads are
// those that appeared when the interface opened; the core's are those of
// the core stand-in (its main window thread).
void BM_PipIdleBound(benchmark::State& state) {
  if (g_install.empty()) {
    state.SkipWithError("set-up");
    return;
  }
  const std::string self = std::to_string(::gettid());
  for (auto _ : state) {
    const std::set<std::string> before = threadIds();
    zansvc::Core core;
    const std::set<std::string> coreThreads = threadIds();
    std::string err;
    auto iface = zansvc::Interface::open(u"PipInt", nullptr, {}, &err);
    if (!iface || iface->waitUntilOpen(roadbench::kRoadWaitMs) != zansvc::Interface::OpenResult::Open) {
      state.SkipWithError(("the interface did not open: " + err).c_str());
      return;
    }
    // One echo shows the driver bound and reading.
    bool echoed = false;
    for (int i = 0; i < 50 && !echoed; ++i) {
      iface->sendPacket(std::string_view("idle check"));
      echoed = iface->waitForPackets(1, 200);
    }
    if (!echoed) {
      state.SkipWithError("no echo");
      return;
    }
    std::this_thread::sleep_for(kIdleSettle);
    const auto first = threadCounts();
    std::this_thread::sleep_for(kIdleStretch);
    const auto last = threadCounts();

    double driverWakes = 0, coreWakes = 0, otherWakes = 0, ran = 0;
    for (const auto& [id, end] : last) {
      if (id == self) continue;
      const auto was = first.find(id);
      const ThreadCounts start = was != first.end() ? was->second : ThreadCounts{};
      const double wakes = end.voluntary - start.voluntary;
      ran += end.runs - start.runs;
      const char* whose = "other";
      if (before.count(id) != 0) {
        otherWakes += wakes;
      } else if (coreThreads.count(id) != 0) {
        coreWakes += wakes;
        whose = "core";
      } else {
        driverWakes += wakes;
        whose = "driver";
      }
      if (wakes > 0) std::fprintf(stderr, "idle: thread %s (%s) woke %.0f times\n", id.c_str(), whose, wakes);
    }
    state.counters["driver_wakes"] = driverWakes;
    state.counters["core_wakes"] = coreWakes;
    state.counters["other_wakes"] = otherWakes;
    state.counters["runs"] = ran;
    state.counters["idle_s"] = std::chrono::duration<double>(kIdleStretch).count();
    iface->shutdown(roadbench::kRoadWaitMs);
  }
}

BENCHMARK(BM_PlainUdp)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainUdpReaderThread)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipRoad)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipIdleBound)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: a network namespace of this process's own, so the
  // host's links and tables are never touched.
  if (!zantest::enterNetnsOrSay()) return 0;
  zantest::runIp("link set lo up");
  zantest::TempDir dir;
  {
    zantest::Topology topo;
    zantest::GatewayProgram gw(topo.gateway, {"--quiet"});
    if (!::testing::Test::HasFailure() && gw.ready()) {
      g_install = zantest::makePipInstall(dir.path());
      if (!g_install.empty()) zantest::writeSection(g_install, "UseLan=1\n");
    }
    if (g_install.empty()) std::fprintf(stderr, "the namespaces or the gateway could not be set up\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  // Medians of the runs, as the repetitions were measured.
  auto& r = runs();
  if (r.count("road") && r.count("plain") && r.count("reader")) {
    const double road = median(r["road"]), plain = median(r["plain"]), reader = median(r["reader"]);
    std::printf("ratios: road/plain %.2f  road/reader %.2f  reader/plain %.2f\n", road / plain, road / reader,
                reader / plain);
  }
  return 0;
}
