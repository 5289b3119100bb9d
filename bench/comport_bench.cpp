// Bytes through ComPort over a pseudo-terminal pair at full speed, beside a
// plain read/write copy over the same kind of pair in the same run: bytes
// per second and the process's CPU time per kilobyte, both directions. Also
// what an open idle port costs.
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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/serial.h"
#include "zan/comport.h"
#include "zan/serializer.h"
#include "road_bench.h"
#include "sched_totals.h"

namespace {

// Each iteration moves 4 MiB (4 << 20 = 4,194,304 bytes) through the pair; report() multiplies the
// iteration count by this, so it must match what the helper threads move per iteration.
constexpr std::size_t kBytesPerIteration = 4 << 20;
// 4 MiB is exactly 1024 chunks, so the transmit loop, stepping by kChunk, ends on
// kBytesPerIteration with no short tail.
constexpr std::size_t kChunk = 4096;

// A pseudo-terminal with a blocking far side.
using Pair = roadbench::RawPty;

using roadbench::cpuSeconds;

// Counts only what write() accepted, so a partial write is resumed with the remainder; std::min
// trims the last call to what is left.
void writeAll(int fd, std::size_t total) {
  std::vector<char> buf(kChunk, 'x');
  std::size_t done = 0;
  while (done < total) {
    ssize_t n = ::write(fd, buf.data(), std::min(kChunk, total - done));
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

// Reads until total bytes have arrived, whatever each read returns; a read may bring fewer than
// kChunk bytes.
void readAll(int fd, std::size_t total) {
  std::vector<char> buf(kChunk);
  std::size_t done = 0;
  while (done < total) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

// The plain copy's near side: the device in raw mode, read and written
// directly.
int openRaw(const std::string& path) {
  // O_NOCTTY keeps the pty from becoming this process's controlling terminal; O_CLOEXEC keeps it
  // out of children.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t;
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  // VMIN 1 with VTIME 0: each read() returns as soon as one byte is there, with no inter-byte
  // timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// bytes = iterations × 4 MiB feeds the bytes/second column; CPU seconds since cpu0, in
// microseconds, over kilobytes moved gives cpu_us_per_KB. For example, 0.5 s of CPU over 10
// iterations (40960 KB) is about 12.2 µs per KB.
void report(benchmark::State& state, double cpu0) {
  const double bytes = static_cast<double>(state.iterations()) * kBytesPerIteration;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["cpu_us_per_KB"] = (cpuSeconds() - cpu0) * 1e6 / (bytes / 1024);
}

// Counts what the port delivers and wakes the measuring thread at the end.
struct Sink {
  // Guards got and want, shared by the port's callback and the measuring thread.
  std::mutex m;
  std::condition_variable cv;
  std::size_t got = 0;
  // Cumulative target: the receive benchmark raises it by kBytesPerIteration each iteration, just
  // as got keeps growing.
  std::size_t want = 0;
  // Adds each delivered block under the lock and signals once the target is reached; the waiter's
  // predicate also covers a signal sent before it starts waiting.
  static void callback(void* ctx, const unsigned char*, unsigned int length, unsigned short) {
    auto* s = static_cast<Sink*>(ctx);
    std::lock_guard<std::mutex> g(s->m);
    s->got += length;
    if (s->got >= s->want) s->cv.notify_one();
  }
  void waitAll() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return got >= want; });
  }
};

struct Port {
  // The serializer runs before the port is handed to it; init() gets the device's current DCB,
  // which the unique_ptr frees once init returns.
  explicit Port(const std::string& path, Sink* sink) {
    serializer.init();
    serializer.start();
    plat::DWORD err = 0;
    auto dev = plat::SerialDevice::open(path, &err);
    port = std::make_unique<ComPort>(std::move(dev));
    std::unique_ptr<plat::DCB> dcb(port->GetCurrentDCB());
    port->init(Sink::callback, sink, &serializer, dcb.get());
  }
  // The port is destroyed before serializer.exit(), so it is gone before the serializer it was
  // given stops.
  ~Port() {
    port.reset();
    serializer.exit();
  }
  Serializer serializer;
  std::unique_ptr<ComPort> port;
};

void BM_Receive_ComPort(benchmark::State& state) {
  Pair pair;
  Sink sink;
  Port port(pair.path, &sink);
  const double cpu0 = cpuSeconds();
  for (auto _ : state) {
    {
      // The target is raised before the writer starts, so the callback never compares new bytes
      // against the old target.
      std::lock_guard<std::mutex> g(sink.m);
      sink.want = sink.got + kBytesPerIteration;
    }
    std::thread writer([&] { writeAll(pair.master, kBytesPerIteration); });
    sink.waitAll();
    // Delivery of every byte means the writer has finished, so this join does not extend the
    // timing.
    writer.join();
  }
  report(state, cpu0);
}

void BM_Receive_Plain(benchmark::State& state) {
  Pair pair;
  int fd = openRaw(pair.path);
  const double cpu0 = cpuSeconds();
  for (auto _ : state) {
    std::thread writer([&] { writeAll(pair.master, kBytesPerIteration); });
    readAll(fd, kBytesPerIteration);
    writer.join();
  }
  report(state, cpu0);
  ::close(fd);
}

void BM_Transmit_ComPort(benchmark::State& state) {
  Pair pair;
  Sink sink;
  Port port(pair.path, &sink);
  const std::vector<unsigned char> chunk(kChunk, 'y');
  const double cpu0 = cpuSeconds();
  for (auto _ : state) {
    // The reader drains the master side while this thread writes, so the iteration ends only once
    // all 4 MiB have crossed.
    std::thread reader([&] { readAll(pair.master, kBytesPerIteration); });
    for (std::size_t done = 0; done < kBytesPerIteration; done += kChunk) {
      if (port.port->write(chunk.data(), kChunk) != 0) state.SkipWithError("write failed");
    }
    reader.join();
  }
  report(state, cpu0);
}

void BM_Transmit_Plain(benchmark::State& state) {
  Pair pair;
  int fd = openRaw(pair.path);
  const double cpu0 = cpuSeconds();
  for (auto _ : state) {
    std::thread reader([&] { readAll(pair.master, kBytesPerIteration); });
    writeAll(fd, kBytesPerIteration);
    reader.join();
  }
  report(state, cpu0);
  ::close(fd);
}

BENCHMARK(BM_Receive_ComPort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Receive_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Transmit_ComPort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Transmit_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();

// An open port with nothing arriving, beside its serializer alone: the
// difference is the port's read thread, which sleeps until the device has
// something to say.
template <bool WithPort>
void idleCost(benchmark::State& state) {
  constexpr double kSeconds = 5;
  for (auto _ : state) {
    Pair pair;
    Sink sink;
    std::unique_ptr<Port> port;
    Serializer alone;
    // With a port, Port builds and starts its own serializer and `alone` stays idle; without, only
    // the bare serializer runs.
    if (WithPort) {
      port = std::make_unique<Port>(pair.path, &sink);
    } else {
      alone.init();
      alone.start();
    }
    // A settling pause so the threads' start-up work falls outside the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const SchedTotals before = schedTotals();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const SchedTotals after = schedTotals();
    // Run time in ns over the window, in µs per second: 2,500,000 ns over 5 s gives 500.
    state.counters["cpu_us_per_s"] = (after.runNs - before.runNs) / 1e3 / kSeconds;
    state.counters["wakes_per_s"] = (after.slices - before.slices) / kSeconds;
    alone.exit();
  }
}

void BM_IdlePortWithSerializer(benchmark::State& s) { idleCost<true>(s); }
void BM_IdleSerializerAlone(benchmark::State& s) { idleCost<false>(s); }
// One iteration: a single 5 s window per benchmark.
BENCHMARK(BM_IdlePortWithSerializer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleSerializerAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
