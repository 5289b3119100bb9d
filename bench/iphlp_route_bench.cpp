// Reading a routing table of 1,000 routes through the IP helper layer (one
// netlink dump) beside `ip -j route show` run as a whole process on the same
// table, in a network namespace of this process's own. Wall-clock time: the
// peer's work happens in another process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "plat/iphlptypes.h"
#include "plat/winconst.h"
#include "ratio_report.h"
#include "zan/iphlp.h"
#include "zantest/netns.h"
#include "zantest/temp_dir.h"

namespace {

constexpr int kRoutes = 1000;

std::size_t readOurs() {
  plat::ULONG size = 0;
  if (ZanGetIpForwardTable(nullptr, &size, 0) != plat::ERROR_INSUFFICIENT_BUFFER) return 0;
  std::vector<plat::BYTE> buf(size);
  auto* t = reinterpret_cast<plat::MIB_IPFORWARDTABLE*>(buf.data());
  if (ZanGetIpForwardTable(t, &size, 0) != plat::ERROR_SUCCESS) return 0;
  return t->dwNumEntries;
}

void BM_RouteTable_Ours(benchmark::State& state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = readOurs();
    benchmark::DoNotOptimize(rows);
  }
  if (rows < kRoutes) state.SkipWithError("the table is not there");
  state.counters["routes"] = static_cast<double>(rows);
}

void BM_RouteTable_IpProcess(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    zantest::RunResult r = zantest::runProgram({"ip", "-j", "route", "show"});
    if (r.status != 0) {
      state.SkipWithError("ip failed");
      break;
    }
    bytes = r.out.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_RouteTable_Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouteTable_IpProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);

void printRatio(const benchratio::Figures& f) {
  double ours, peer;
  if (f.both("BM_RouteTable_Ours/real_time", "BM_RouteTable_IpProcess/real_time", &ours, &peer) && ours > 0)
    std::printf("\nReading %d routes: ip -j route show / IP helper = %.1f (higher: ours faster)\n", kRoutes,
                peer / ours);
}

// A table of 1,000 routes over one link, made in one batch.
bool buildTable() {
  zantest::TempDir dir;
  if (zantest::runProgram({"ip", "link", "add", "bench0", "type", "veth", "peer", "name", "bench1"}).status != 0)
    return false;
  if (zantest::runProgram({"ip", "link", "set", "bench0", "up"}).status != 0) return false;
  if (zantest::runProgram({"ip", "link", "set", "bench1", "up"}).status != 0) return false;
  if (zantest::runProgram({"ip", "addr", "add", "10.200.0.1/16", "dev", "bench0"}).status != 0) return false;
  {
    std::ofstream batch(dir / "routes");
    for (int i = 0; i < kRoutes; ++i) {
      batch << "route add 172." << (16 + i / 250) << "." << (i % 250) << ".0/24 via 10.200.0.254 dev bench0\n";
    }
  }
  return zantest::runProgram({"ip", "-batch", dir / "routes"}, 60000).status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: a namespace of this process's own, so the host's
  // table is never touched.
  if (!zantest::enterNetnsOrSay()) return 0;
  if (!buildTable()) {
    std::fprintf(stderr, "could not build the route table\n");
    return 1;
  }
  zanIpHlpInit();
  benchratio::runAll(&argc, argv, benchratio::Reporter(benchratio::realTime(), printRatio));
  zanIpHlpTerm();
  return 0;
}
