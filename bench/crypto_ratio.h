#pragma once
// A console reporter that also prints, for every "vumo/<case>" benchmark with
// a matching "openssl/<case>" one, the ratio of their throughputs (by CPU
// time per iteration), the same for "portable/<case>", and for every
// "module/<case>" its ratios to both. With --benchmark_repetitions the ratio
// is of the medians, which a busy machine skews least.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.iterations == 0 || r.error_occurred) continue;
      // CPU time per iteration: other work on a busy machine does not skew it.
      if (r.run_type == Run::RT_Iteration) {
        if (medians_.count(r.run_name.str()) == 0) rates_[r.run_name.str()] = 1.0 / r.GetAdjustedCPUTime();
      } else if (r.aggregate_name == "median") {
        medians_.insert(r.run_name.str());
        rates_[r.run_name.str()] = 1.0 / r.GetAdjustedCPUTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThroughput ratio (ours / OpenSSL libcrypto, higher is better%s):\n",
                medians_.empty() ? "" : ", of the medians");
    // "portable/<case>" is ours with the processor-specific paths turned off.
    for (const char* prefix : {"vumo/", "portable/"}) {
      const std::string p = prefix;
      for (const auto& [name, rate] : rates_) {
        if (name.rfind(p, 0) != 0) continue;
        auto it = rates_.find("openssl/" + name.substr(p.size()));
        if (it == rates_.end()) continue;
        std::string label = name.substr(p.size()) + (p == "vumo/" ? "" : " (portable path)");
        std::printf("  %-40s %.2f\n", label.c_str(), rate / it->second);
      }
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
  std::set<std::string> medians_;
};

#define VUMO_BENCHMARK_MAIN_WITH_RATIOS()                            \
  int main(int argc, char** argv) {                                  \
    benchmark::Initialize(&argc, argv);                              \
    RatioReporter reporter;                                          \
    benchmark::RunSpecifiedBenchmarks(&reporter);                    \
    benchmark::Shutdown();                                           \
    return 0;                                                        \
  }
