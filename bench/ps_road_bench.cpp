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
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core_road.h"
#include "pssim/simulator.h"
#include "road_bench.h"
#include "zansvc/core.h"
#include "zantest/ps_road.h"
#include "zantest/temp_dir.h"

namespace {

using roadbench::cpuSeconds;
using roadbench::writeFull;

constexpr std::size_t kPayload = 512;

std::string payload() { return roadbench::payload(kPayload); }

void BM_PsRoad(benchmark::State& state) {
  pssim::Options o;
  o.keepLog = false;
  roadbench::simRoad<pssim::Simulator>(
      state, payload(), o, zantest::makePsInstall,
      [](const std::string& install, const std::string& path) { zantest::writePsConnection(install, path, 0); },
      // The address exchange, with the first packet, before timing.
      [](roadbench::CoreRoad& road) { return road.roundTrip(); },
      [&state](roadbench::CoreRoad&) {
        // A connected driver left idle: what its threads and the provider's
        // carrier watch cost per second (the simulator's own loop included).
        const double idleStart = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["idle_cpu_ms_per_s"] = (cpuSeconds() - idleStart) * 1000 / 2;
      });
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
  const int fd = roadbench::openRawBlocking(sim->slavePath());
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
  roadbench::plainRounds(state, "plain", fd, [&] {
    if (!writeFull(fd, wire.data(), wire.size())) return roadbench::Trip::NotSent;
    std::vector<pssim::Deframer::Out> out;
    while (out.empty()) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r <= 0) return roadbench::Trip::Broke;
      deframer.feed(buf, static_cast<std::size_t>(r), out);
    }
    return out[0].good && out[0].body == body ? roadbench::Trip::Back : roadbench::Trip::Broke;
  });
}

BENCHMARK(BM_PlainEcho)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainDialup)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PsRoad)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return roadbench::mainWithRatios(argc, argv, "plain"); }
