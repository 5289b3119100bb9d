#pragma once
// A console reporter that also prints, for every "vumo/<case>" benchmark with
// a matching "openssl/<case>" one, the ratio of their throughputs (by CPU
// time per iteration).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      // CPU time per iteration: other work on a busy machine does not skew it.
      rates_[r.benchmark_name()] = 1.0 / r.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThroughput ratio (ours / OpenSSL libcrypto, higher is better):\n");
    for (const auto& [name, rate] : rates_) {
      if (name.rfind("vumo/", 0) != 0) continue;
      auto it = rates_.find("openssl/" + name.substr(5));
      if (it == rates_.end()) continue;
      std::printf("  %-32s %.2f\n", name.substr(5).c_str(), rate / it->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

#define VUMO_BENCHMARK_MAIN_WITH_RATIOS()                            \
  int main(int argc, char** argv) {                                  \
    benchmark::Initialize(&argc, argv);                              \
    RatioReporter reporter;                                          \
    benchmark::RunSpecifiedBenchmarks(&reporter);                    \
    benchmark::Shutdown();                                           \
    return 0;                                                        \
  }
