// 512-byte packets through the whole dial-up road and back: the core
// stand-in hands each packet to the zanmobps plug-in it loaded by the
// section's NetworkDLL, the driver frames it and writes it through the modem
// line's port onto the pseudo-terminal of the simulated modem, whose gateway
// echoes the data frame at once. The call is dialed and the address
// exchanged before timing. Beside it, in the same run: a plain echo over a
// pseudo-terminal pair (the ceiling), and a plain one-thread program that
// dials the simulator itself and speaks the same framing (the protocol's
// own floor under the driver's threads, queues and frame). All are
// ping-pong: the next packet goes once the echo is back.
//
// Reported: round trips per second (wall time) and the process's CPU time
// per round trip; the summary line gives the ratios.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "zantest/temp_dir.h"
#include "../tools/pssim/e2e/road_setup.h"
#include "pssim/simulator.h"
#include "core_road.h"
#include "road_bench.h"
#include "zansvc/core.h"

namespace {

using roadbench::cpuSeconds;
using roadbench::Measure;
using roadbench::setRaw;
using roadbench::rates;
using roadbench::readFull;
using roadbench::writeFull;

constexpr std::size_t kPayload = 512;

std::string payload() { return roadbench::payload(kPayload); }

void BM_PsRoad(benchmark::State& state) {
  testing_support::TempDir dir;
  const std::string install = pssim::road::makeInstall(dir.path());
  std::string err;
  pssim::Options o;
  o.keepLog = false;
  auto sim = pssim::Simulator::open(o, &err);
  if (install.empty() || !sim) {
    state.SkipWithError("set-up");
    return;
  }
  pssim::road::writeConnection(install, sim->slavePath(), 0);
  {
    roadbench::CoreRoad road(payload());
    // The address exchange, with the first packet, before timing.
    if (!road.open(&err) || !road.roundTrip()) {
      state.SkipWithError("the interface did not open");
    } else if (!road.run(state)) {
      state.SkipWithError("a packet was lost or changed");
    } else {
      // A connected driver left idle: what its threads and the provider's
      // carrier watch cost per second (the simulator's own loop included).
      const double idleStart = cpuSeconds();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      state.counters["idle_cpu_ms_per_s"] = (cpuSeconds() - idleStart) * 1000 / 2;
    }
  }
  sim.reset();
  simroad::resetProcess();
}

void BM_PlainEcho(benchmark::State& state) { roadbench::plainEcho(state, kPayload); }

// Reads until a line containing what arrives, or the line breaks.
bool readUntil(int fd, const std::string& what) {
  std::string seen;
  char c;
  while (seen.find(what) == std::string::npos) {
    if (::read(fd, &c, 1) != 1) return false;
    seen.push_back(c);
  }
  return true;
}

void BM_PlainDialup(benchmark::State& state) {
  std::string err;
  pssim::Options o;
  o.keepLog = false;
  auto sim = pssim::Simulator::open(o, &err);
  if (!sim) {
    state.SkipWithError("simulator");
    return;
  }
  int fd = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  setRaw(fd);
  const std::string dial = "ATDT5551000\r";
  if (!writeFull(fd, dial.data(), dial.size()) || !readUntil(fd, "CONNECT") || !readUntil(fd, "\n")) {
    state.SkipWithError("dial");
    ::close(fd);
    return;
  }
  const std::string data = payload();
  pssim::Bytes body(2 + data.size());
  body[0] = 0xFF;
  body[1] = pssim::kTypeData;
  std::copy(data.begin(), data.end(), body.begin() + 2);
  const pssim::Bytes wire = pssim::frame(body);
  pssim::Deframer deframer;
  std::uint8_t buf[4096];
  bool intact = true;
  const Measure start;
  for (auto _ : state) {
    if (!writeFull(fd, wire.data(), wire.size())) break;
    std::vector<pssim::Deframer::Out> out;
    while (out.empty()) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r <= 0) {
        intact = false;
        break;
      }
      deframer.feed(buf, static_cast<std::size_t>(r), out);
    }
    if (!intact || !out[0].good || out[0].body != body) {
      intact = false;
      break;
    }
  }
  start.report(state, "plain");
  ::close(fd);
  if (!intact) state.SkipWithError("the line broke");
}

BENCHMARK(BM_PlainEcho)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainDialup)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PsRoad)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = rates();
  if (r.count("road") && r.count("echo") && r.count("plain")) {
    std::printf("ratios: road/plain %.2f  road/echo %.2f  plain/echo %.2f\n", r["road"] / r["plain"],
                r["road"] / r["echo"], r["plain"] / r["echo"]);
  }
  return 0;
}
