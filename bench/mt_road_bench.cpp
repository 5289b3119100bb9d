// 512-byte packets through the whole Mobitex road and back, in MASC 2: the
// core stand-in hands each packet to the zanmobmt plug-in it loaded by the
// section's NetworkDLL, the driver puts it in an MPAK and a binary frame and
// writes it through the modem line onto a pseudo-terminal; the simulated
// modem acknowledges it, reports its delivery and, as the gateway, echoes
// it, each of its frames waiting for the driver's acknowledgement. Beside
// it, in the same run: a plain one-thread program speaking the same MASC
// exchange to the simulator (the protocol's own floor), and a plain echo of
// the same bytes over a pseudo-terminal pair (the line's floor). All are
// ping-pong: the next packet goes out once the echo is back.
//
// Reported per benchmark: round trips per second, the process's CPU time
// and context switches per round trip (the simulator runs in this process
// and is counted); at the end the ratios of the three rates. The road's
// echoes are counted through the core stand-in's observer, which keeps no
// record of each, as on the other roads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_road.h"
#include "masc_upr.h"
#include "mtsim/simulator.h"
#include "road_bench.h"
#include "zansvc/core.h"
#include "zantest/masc_side.h"
#include "zantest/mt_road.h"
#include "zantest/temp_dir.h"

namespace {

using roadbench::cpuSeconds;
using roadbench::rates;

constexpr std::size_t kPayload = 512;
constexpr std::uint32_t kWaitMs = 30000;  // a lost packet fails the run, it never hangs it

std::string payload() { return roadbench::payload(kPayload); }

void finish(benchmark::State& state, const char* name, double wall, double cpu) {
  const double n = static_cast<double>(state.iterations());
  state.counters["rt_per_s"] = n / wall;
  state.counters["cpu_us_per_rt"] = cpu / n * 1e6;
  rates()[name] = n / wall;
}

// Context switches of every thread of the process, voluntary and forced:
// each hand-off between threads, or between the road and the simulator,
// costs at least one.
double contextSwitches() {
  rusage r;
  ::getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_nvcsw + r.ru_nivcsw);
}

struct Switches {
  double at = contextSwitches();
  void report(benchmark::State& state) const {
    if (state.iterations() > 0)
      state.counters["cs_per_rt"] = (contextSwitches() - at) / static_cast<double>(state.iterations());
  }
};

void BM_Road(benchmark::State& state) {
  zantest::TempDir dir;
  const std::string install = zantest::makeMtInstall(dir.path());
  std::string err;
  mtsim::Options o;
  o.keepLog = false;
  auto sim = mtsim::Simulator::open(o, &err);
  if (install.empty() || !sim) {
    state.SkipWithError("no simulator or install folder");
    return;
  }
  zantest::writeMtConnection(install, sim->slavePath(), 2);
  {
    // Counted through the stand-in's observer, as the other roads are.
    roadbench::CoreRoad road(payload());
    if (!road.open(&err)) {
      state.SkipWithError("the interface did not open");
    } else {
      const Switches switches;
      if (!road.run(state)) state.SkipWithError("an echo did not come back or came back changed");
      switches.report(state);
    }
  }
  sim.reset();
  zantest::resetProcess();
}

void BM_OneThreadMasc(benchmark::State& state) {
  std::string err;
  mtsim::Options o;
  o.keepLog = false;
  auto sim = mtsim::Simulator::open(o, &err);
  if (!sim) {
    state.SkipWithError(err.c_str());
    return;
  }
  zantest::MascSide side(sim->slavePath(), masc::kLineBinary);
  zantest::MascEvent e;
  if (!side.writeLong(masc::kFormatHex, masc::kInitMasc2) || !side.next(e) || e.type != '%') {
    state.SkipWithError("no MASC 2 answer");
    return;
  }
  std::vector<unsigned char> mpak = {0x12, 0xD6, 0x87, 0x01, 0x86, 0xA0, 0x00, 0x04, 0, 0, 0, 147};
  const std::string p = payload();
  mpak.insert(mpak.end(), p.begin(), p.end());
  int item = 0;
  const Switches switches;
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::string text = std::string("M ") + static_cast<char>('0' + item);
    item = (item + 1) % 10;
    side.writeLong(masc::kFormatByLine, text, mpak);
    // Its acknowledgement, the delivery report (acknowledged), the echo
    // (acknowledged).
    bool ok = side.until([](const zantest::MascEvent& x) { return x.kind == 'A'; });
    ok = ok && side.until([](const zantest::MascEvent& x) { return x.kind == 'L'; }) && side.ackNext();
    ok = ok && side.until([](const zantest::MascEvent& x) { return x.kind == 'L' && x.text == "M"; }, &e) &&
         side.ackNext();
    if (!ok || e.data.size() != mpak.size()) {
      state.SkipWithError("the exchange broke");
      break;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  finish(state, "masc", wall, cpuSeconds() - cpu0);
  switches.report(state);
}

void BM_PlainEcho(benchmark::State& state) {
  roadbench::RawPty pty;
  if (!pty.ok() || !pty.openNear()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const int master = pty.master;
  const int slave = pty.near;
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    char buf[4096];
    while (!stop.load()) {
      pollfd pf{master, POLLIN, 0};
      if (::poll(&pf, 1, 50) <= 0) continue;
      const ssize_t r = ::read(master, buf, sizeof buf);
      for (ssize_t off = 0; r > 0 && off < r;) {
        const ssize_t w = ::write(master, buf + off, static_cast<std::size_t>(r - off));
        if (w <= 0) break;
        off += w;
      }
    }
  });
  // The same bytes as the binary frame of the road.
  const std::string p(payload().size() + 12 + 9, 'x');
  const Switches switches;
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    [[maybe_unused]] ssize_t w = ::write(slave, p.data(), p.size());
    std::size_t got = 0;
    char buf[4096];
    while (got < p.size()) {
      pollfd pf{slave, POLLIN, 0};
      if (::poll(&pf, 1, static_cast<int>(kWaitMs)) <= 0) break;
      const ssize_t r = ::read(slave, buf, sizeof buf);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  finish(state, "echo", wall, cpuSeconds() - cpu0);
  switches.report(state);
  stop = true;
  echo.join();
}

BENCHMARK(BM_Road)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OneThreadMasc)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainEcho)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = rates();
  if (r.count("road") && r.count("masc") && r.count("echo")) {
    std::printf("road / one-thread MASC: %.3f\nroad / plain echo: %.3f\none-thread MASC / plain echo: %.3f\n",
                r["road"] / r["masc"], r["road"] / r["echo"], r["masc"] / r["echo"]);
  }
  return 0;
}
