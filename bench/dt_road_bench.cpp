// 512-byte packets through the whole DataTAC road and back: the core
// stand-in hands each packet to the zanmobdt plug-in it loaded by the
// section's NetworkDLL, the driver sends it as a data SDU through the modem
// line's pass-through call and the port onto a pseudo-terminal, and the
// simulated modem answers the SDU and echoes its bytes back as a
// received-data event, back to back. Beside it, in the same run: a plain
// echo over a pseudo-terminal pair (the ceiling), and a plain one-thread
// program speaking the same NCL exchange to the simulator (the protocol's
// own floor under the driver's threads, queues and frame). All are
// ping-pong: the next packet goes once the echo is back.
//
// Reported: round trips per second (wall time) and the process's CPU time
// per round trip; the summary line gives the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core_road.h"
#include "dtsim/simulator.h"
#include "road_bench.h"
#include "zansvc/core.h"
#include "zantest/dt_road.h"
#include "zantest/temp_dir.h"

namespace {

using roadbench::writeFull;

constexpr std::size_t kPayload = 512;

std::string payload() { return roadbench::payload(kPayload); }

void BM_DtRoad(benchmark::State& state) {
  dtsim::Options o;
  o.keepLog = false;
  roadbench::simRoad<dtsim::Simulator>(
      state, payload(), o, zantest::makeDtInstall,
      [](const std::string& install, const std::string& path) { zantest::writeDtConnection(install, path, 64); });
}

void BM_PlainEcho(benchmark::State& state) { roadbench::plainEcho(state, kPayload); }

void BM_PlainNcl(benchmark::State& state) {
  std::string err;
  dtsim::Options o;
  o.keepLog = false;
  auto sim = dtsim::Simulator::open(o, &err);
  if (!sim) {
    state.SkipWithError("simulator");
    return;
  }
  const int fd = roadbench::openRawBlocking(sim->slavePath());
  const std::string data = payload();
  dtsim::Bytes body{'1', '@', 0x00, 0x03, 'T', 'E', '1'};
  body.insert(body.end(), data.begin(), data.end());
  std::uint16_t tag = 0x100;
  dtsim::Reader reader;
  std::uint8_t buf[4096];
  roadbench::plainRounds(state, "ncl", fd, [&] {
    const dtsim::Bytes f = dtsim::frameOf(dtsim::Sdu{'A', ++tag, body});
    if (!writeFull(fd, f.data(), f.size())) return roadbench::Trip::NotSent;
    int seen = 0;  // the response and the echoed event
    while (seen < 2) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r <= 0) return roadbench::Trip::Broke;
      for (ssize_t i = 0; i < r; ++i) {
        if (auto x = reader.push(buf[i]); x && x->good) ++seen;
      }
    }
    return roadbench::Trip::Back;
  });
}

BENCHMARK(BM_PlainEcho)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainNcl)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DtRoad)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return roadbench::mainWithRatios(argc, argv, "ncl"); }
