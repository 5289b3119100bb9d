// 512-byte packets through the I/O-control device (an adapter thread
// indicates, the reader waits and reads through DeviceIoControl) beside a
// plain mutex and condition-variable queue handing the same packets between
// two threads; and the cost of one uncontended DeviceIoControl call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "plat/device.h"
#include "ratio_report.h"
#include "testadapter.h"
#include "zanioctl/zanioctl.h"

namespace {

using zanioctl::testing::TestAdapter;
// Bytes per packet, used both as the adapter's packet capacity and as the reader's buffer size.
constexpr std::uint32_t kPacket = 512;
// The adapter's pool size and the plain queue's buffer count, so either producer can run at most
// 256 packets ahead of its reader.
constexpr std::size_t kDepth = 256;

// The constructor registers the adapter, opens the device and attaches, keeping the cookie found
// at kAttachCookie in the reply. The destructor closes the handle, destroys the adapter, then
// unloads the device.
struct Device {
  Device() {
    TestAdapter::Options o;
    o.poolSize = kDepth;
    o.packetCapacity = kPacket;
    o.record = false;
    adapter = std::make_unique<TestAdapter>(o);
    adapter->registerWithDevice();
    handle = plat::openDevice("\\\\.\\ZANIOCTL");
    std::uint8_t in[zanioctl::kAttachSize] = {}, out[zanioctl::kAttachSize] = {};
    std::uint32_t n = 0;
    plat::deviceIoControl(handle, zanioctl::IOCTL_ZAN_ATTACH, in, sizeof in, out, sizeof out, &n);
    std::memcpy(&cookie, out + zanioctl::kAttachCookie, 4);
  }
  ~Device() {
    plat::closeDevice(handle);
    adapter.reset();
    plat::unloadDevice("ZANIOCTL");
  }
  std::unique_ptr<TestAdapter> adapter;
  std::uint32_t handle = 0;
  std::uint32_t cookie = 0;
};

void BM_DevicePackets(benchmark::State& state) {
  Device dev;
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    std::vector<std::uint8_t> data(kPacket, 0xA5);
    while (!stop.load(std::memory_order_relaxed)) {
      // When the pool is empty, the producer waits for a freed packet with a limit of 100, so it
      // comes back to check stop.
      if (dev.adapter->indicate(data) == TestAdapter::Indication::PoolEmpty) dev.adapter->waitForFreePacket(100);
    }
  });
  std::vector<std::uint8_t> out(kPacket);
  // The wait request is eight bytes: 1, then the cookie from attaching.
  const std::uint32_t waitIn[2] = {1, dev.cookie};
  std::uint32_t waitOut[2];
  std::uint32_t n = 0;
  for (auto _ : state) {
    // A failed read means nothing is queued. The reader blocks in the wait call and retries, so
    // each iteration ends with one packet read.
    while (!plat::deviceIoControl(dev.handle, zanioctl::IOCTL_ZAN_READ_PACKET, nullptr, 0, out.data(), kPacket, &n))
      plat::deviceIoControl(dev.handle, zanioctl::IOCTL_ZAN_WAIT_PACKET, waitIn, 8, waitOut, 8, &n);
    benchmark::DoNotOptimize(out.data());
  }
  // Set after the timed loop. A producer inside waitForFreePacket notices it once that call
  // returns.
  stop = true;
  producer.join();
  state.SetItemsProcessed(state.iterations());
}

// The peer: a bounded queue of 512-byte buffers, a producer filling them
// and the reader copying each out, as the device's reader does.
void BM_PlainQueuePackets(benchmark::State& state) {
  // Buffers move between pool and queue without copying, so the reader's memcpy is the only copy,
  // as with the device.
  std::mutex m;
  std::condition_variable notEmpty, notFull;
  std::deque<std::vector<std::uint8_t>> queue;
  std::vector<std::vector<std::uint8_t>> pool(kDepth, std::vector<std::uint8_t>(kPacket, 0xA5));
  bool stop = false;
  std::thread producer([&] {
    for (;;) {
      std::unique_lock<std::mutex> g(m);
      // Blocks once all 256 buffers are queued, until the reader returns one to the pool.
      notFull.wait(g, [&] { return stop || !pool.empty(); });
      if (stop) return;
      queue.push_back(std::move(pool.back()));
      pool.pop_back();
      notEmpty.notify_one();
    }
  });
  std::vector<std::uint8_t> out(kPacket);
  for (auto _ : state) {
    std::unique_lock<std::mutex> g(m);
    notEmpty.wait(g, [&] { return !queue.empty(); });
    std::memcpy(out.data(), queue.front().data(), kPacket);
    pool.push_back(std::move(queue.front()));
    queue.pop_front();
    notFull.notify_one();
    benchmark::DoNotOptimize(out.data());
  }
  {
    // Set under the lock so the producer's wait predicate cannot miss it; notify_all then wakes a
    // producer blocked on a full queue.
    std::lock_guard<std::mutex> g(m);
    stop = true;
  }
  notFull.notify_all();
  producer.join();
  state.SetItemsProcessed(state.iterations());
}

// A 4-byte query and reply with no producer thread, so the call never waits on another thread.
void BM_DeviceIoControlCall(benchmark::State& state) {
  Device dev;
  std::uint32_t in = 0, out = 0, n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        plat::deviceIoControl(dev.handle, zanioctl::IOCTL_ZAN_PACKET_LENGTH, &in, 4, &out, 4, &n));
}

// Real time, because the work is split over two threads and the benchmark thread's CPU time alone
// would leave out the producer's.
BENCHMARK(BM_DevicePackets)->Name("device/packets")->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlainQueuePackets)->Name("plain/packets")->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DeviceIoControlCall)->Name("device/uncontended_call");

// Both figures are items_per_second, so a ratio above 1 means the device delivered more packets
// per second.
void printRatio(const benchratio::Figures& f) {
  double d, p;
  if (f.both("device/packets", "plain/packets", &d, &p))
    std::printf("\nPackets per second, device / plain queue: %.0f / %.0f = %.2f\n", d, p, d / p);
}

}  // namespace

int main(int argc, char** argv) {
  benchratio::runAll(
      &argc, argv,
      benchratio::Reporter(benchratio::counter("items_per_second"), printRatio, benchratio::Key::Function));
}
