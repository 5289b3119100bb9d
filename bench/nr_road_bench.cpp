// 512-byte packets through the whole NORCOM road and back: the core
// stand-in hands each packet to the zanmobnr plug-in it loaded by the
// section's NetworkDLL, the driver sends it as a DATA_REQUEST through the
// modem line's pass-through call and the port onto a pseudo-terminal, and
// the simulated modem acknowledges it, answers with 't' and echoes it back
// as a data indication. Beside it, in the same run: a plain echo over a
// pseudo-terminal pair (the ceiling), and a plain one-thread program
// speaking the same exchange to the simulator (the protocol's own floor
// under the driver's threads and queues). All are ping-pong: the next packet
// goes once the echo is back.
//
// Reported: round trips per second (wall time) and the process's CPU time
// per round trip; the summary line gives the ratios.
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

#include "core_road.h"
#include "nrsim/simulator.h"
#include "road_bench.h"
#include "zansvc/core.h"
#include "zantest/nr_road.h"
#include "zantest/temp_dir.h"

namespace {

using roadbench::writeFull;

constexpr std::size_t kPayload = 512;

std::string payload() { return roadbench::payload(kPayload); }

void BM_NrRoad(benchmark::State& state) {
  nrsim::Options o;
  o.packetSize = 547;  // MTU 512
  o.keepLog = false;
  roadbench::simRoad<nrsim::Simulator>(
      state, payload(), o, zantest::makeNrInstall,
      [](const std::string& install, const std::string& path) { zantest::writeNrConnection(install, path); });
}

void BM_PlainEcho(benchmark::State& state) { roadbench::plainEcho(state, kPayload); }

// The driver's exchange, one thread: each frame waits for its link reply,
// the modem's frames are acknowledged by their parity.
class PlainLink {
 public:
  explicit PlainLink(int fd) : fd_(fd) {}
  bool send(char primitive, const std::string& params, const nrsim::Bytes& data) {
    const nrsim::Bytes f = nrsim::encode(nrsim::Frame{primitive, params, data, even_});
    const std::uint8_t want = even_ ? nrsim::kAckEven : nrsim::kAckOdd;
    even_ = !even_;
    if (!writeFull(fd_, f.data(), f.size())) return false;
    for (;;) {
      if (!fill()) return false;
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->kind == nrsim::Decoded::Kind::Link && it->byte == want) {
          pending_.erase(it);
          return true;
        }
      }
    }
  }
  // The next frame of the modem, acknowledged.
  bool receive(char primitive) {
    for (;;) {
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->kind == nrsim::Decoded::Kind::Frame) {
          const bool ok = it->frame.primitive == primitive;
          const std::uint8_t ack = it->frame.even ? nrsim::kAckEven : nrsim::kAckOdd;
          pending_.erase(it);
          return ok && writeFull(fd_, &ack, 1);
        }
      }
      if (!fill()) return false;
    }
  }

 private:
  bool fill() {
    std::uint8_t buf[8192];
    const ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r <= 0) return false;
    for (auto& d : decoder_.feed(buf, static_cast<std::size_t>(r))) pending_.push_back(std::move(d));
    return true;
  }
  int fd_;
  bool even_ = true;
  nrsim::Decoder decoder_;
  std::vector<nrsim::Decoded> pending_;
};

void BM_PlainNorcom(benchmark::State& state) {
  std::string err;
  nrsim::Options o;
  o.keepLog = false;
  auto sim = nrsim::Simulator::open(o, &err);
  if (!sim) {
    state.SkipWithError("simulator");
    return;
  }
  const int fd = roadbench::openRawBlocking(sim->slavePath());
  const std::string data = payload();
  nrsim::Bytes body{0, 0, 9, 0, 0, 7, 0, 4, 0, 0, 0, 0x93};
  body.insert(body.end(), data.begin(), data.end());
  PlainLink link(fd);
  roadbench::plainRounds(state, "plain", fd, [&] {
    const bool back =
        link.send('d', "I42", body) && link.receive('t') && link.receive('d') && link.send('t', "I42", {});
    return back ? roadbench::Trip::Back : roadbench::Trip::Broke;
  });
}

BENCHMARK(BM_PlainEcho)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainNorcom)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_NrRoad)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return roadbench::mainWithRatios(argc, argv, "plain"); }
