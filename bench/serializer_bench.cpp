// Serializer hand-off beside a plain mutex-and-condition-variable queue, in
// the same run: the latency from putLast on the producer's thread to the
// handler call on the consumer's, and the items per second through one
// queue. Also: what an idle serializer costs (CPU time and wake-ups while
// nothing is queued; it wakes on its 1000 ms time-out only).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "plat/thread.h"
#include "zan/activequeue.h"
#include "zan/serializer.h"
#include "sched_totals.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Item : QueueItem {
  Clock::time_point sent;
};

// What the consumer saw: the time of the last handler call and how many.
struct Sink {
  std::atomic<std::int64_t> receivedNs{0};
  std::atomic<std::int64_t> count{0};
  void receive(Item* item) {
    receivedNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    delete item;
    count.fetch_add(1, std::memory_order_release);
  }
  void waitFor(std::int64_t n) const {
    while (count.load(std::memory_order_acquire) < n) {
    }
  }
};

void sinkHandler(void* ctx, QueueItem* item, bool) { static_cast<Sink*>(ctx)->receive(static_cast<Item*>(item)); }

// The plain queue: one consumer thread, a deque under a mutex, a condition
// variable to wake it.
class PlainQueue {
 public:
  explicit PlainQueue(Sink& sink) : sink_(sink), thread_([this] { run(); }) {}
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> g(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void putLast(Item* item) {
    {
      std::lock_guard<std::mutex> g(mu_);
      items_.push_back(item);
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return done_ || !items_.empty(); });
      if (items_.empty()) return;
      Item* item = items_.front();
      items_.pop_front();
      lk.unlock();
      sink_.receive(item);
      lk.lock();
    }
  }
  Sink& sink_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item*> items_;
  bool done_ = false;
  std::thread thread_;
};

struct SerializerQueue {
  explicit SerializerQueue(Sink& sink) {
    serializer.init();
    queue.init(sinkHandler, &sink, &serializer);
    serializer.start();
  }
  ~SerializerQueue() {
    queue.exit();
    serializer.exit();
  }
  void putLast(Item* item) { queue.putLast(item); }
  Serializer serializer;
  ActiveQueue queue;
};

// Voluntary context switches (sleeps: futex waits, blocking waits) of every
// thread of the process. Unlike times, this count hardly depends on the
// machine's load.
double voluntarySwitches() {
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stod(line.substr(24));
    }
  }
  return total;
}

// One item at a time, the consumer asleep when it arrives: the time from
// putLast to the handler call.
template <typename Q>
void handOffLatency(benchmark::State& state) {
  Sink sink;
  Q q(sink);
  std::int64_t n = 0;
  const double switches0 = voluntarySwitches();
  for (auto _ : state) {
    auto* item = new Item;
    const auto sent = Clock::now();
    q.putLast(item);
    sink.waitFor(++n);
    const auto ns = sink.receivedNs.load(std::memory_order_relaxed) - sent.time_since_epoch().count();
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
    // Let the consumer go back to sleep, as between real requests.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // Less the producer's own sleep between items.
  state.counters["sleeps_per_item"] = (voluntarySwitches() - switches0) / static_cast<double>(n) - 1;
}

// Bursts of state.range(0) items: items per second through one queue.
template <typename Q>
void throughput(benchmark::State& state) {
  Sink sink;
  Q q(sink);
  const std::int64_t burst = state.range(0);
  std::int64_t n = 0;
  const double switches0 = voluntarySwitches();
  for (auto _ : state) {
    for (std::int64_t i = 0; i < burst; ++i) q.putLast(new Item);
    n += burst;
    sink.waitFor(n);
  }
  state.SetItemsProcessed(n);
  state.counters["sleeps_per_item"] = (voluntarySwitches() - switches0) / static_cast<double>(n);
}

void BM_LatencySerializer(benchmark::State& s) { handOffLatency<SerializerQueue>(s); }
void BM_LatencyPlainQueue(benchmark::State& s) { handOffLatency<PlainQueue>(s); }
void BM_ThroughputSerializer(benchmark::State& s) { throughput<SerializerQueue>(s); }
void BM_ThroughputPlainQueue(benchmark::State& s) { throughput<PlainQueue>(s); }

BENCHMARK(BM_LatencySerializer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_LatencyPlainQueue)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_ThroughputSerializer)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThroughputPlainQueue)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

// What an idle consumer costs over 5 s: the CPU time and the times its
// threads were scheduled. An idle serializer wakes on its 1000 ms time-out
// only; beside it, a plain thread that waits on a condition variable with
// the same time-out.
struct IdlePeer {
  IdlePeer() : thread_([this] {
    std::unique_lock<std::mutex> lk(mu_);
    while (!done_) cv_.wait_for(lk, std::chrono::milliseconds(1000));
  }) {}
  ~IdlePeer() {
    {
      std::lock_guard<std::mutex> g(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct IdleSerializer {
  IdleSerializer() : q(sink) {}
  Sink sink;
  SerializerQueue q;
};

template <typename Idle>
void idleCost(benchmark::State& state) {
  constexpr double kSeconds = 5;
  for (auto _ : state) {
    Idle idle;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it settle
    const SchedTotals before = schedTotals();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const SchedTotals after = schedTotals();
    state.counters["cpu_us_per_s"] = (after.runNs - before.runNs) / 1e3 / kSeconds;
    state.counters["wakes_per_s"] = (after.slices - before.slices) / kSeconds;
  }
}

void BM_IdleSerializer(benchmark::State& s) { idleCost<IdleSerializer>(s); }
void BM_IdlePlainThread(benchmark::State& s) { idleCost<IdlePeer>(s); }
BENCHMARK(BM_IdleSerializer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePlainThread)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
