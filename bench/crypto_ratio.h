#pragma once
// A console reporter that also prints, for every "vumo/<case>" benchmark with
// a matching "openssl/<case>" one, the ratio of their throughputs (by CPU
// time per iteration), and for every "module/<case>" its ratios to both.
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
    // A "module/<case>" run goes through the cryptographic module's API.
    bool header = false;
    for (const auto& [name, rate] : rates_) {
      if (name.rfind("module/", 0) != 0) continue;
      auto lib = rates_.find("vumo/" + name.substr(7));
      auto ossl = rates_.find("openssl/" + name.substr(7));
      if (!header) {
        std::printf("\nThroughput ratio of the module's API (module / library, module / OpenSSL):\n");
        header = true;
      }
      std::printf("  %-32s %.2f  %.2f\n", name.substr(7).c_str(),
                  lib == rates_.end() ? 0.0 : rate / lib->second, ossl == rates_.end() ? 0.0 : rate / ossl->second);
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
