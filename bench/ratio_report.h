#pragma once
// A console reporter that keeps one figure per benchmark (its time or one of
// its counters) and, once the table is printed, hands them to the
// benchmark's own closing lines: the ratios people compare between runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace benchratio {

using Run = benchmark::BenchmarkReporter::Run;

// The figures kept, by benchmark name.
struct Figures {
  std::map<std::string, double> byName;

  // Both figures, when both benchmarks ran.
  bool both(const std::string& a, const std::string& b, double* x, double* y) const {
    const auto i = byName.find(a), j = byName.find(b);
    if (i == byName.end() || j == byName.end()) return false;
    *x = i->second;
    *y = j->second;
    return true;
  }

  // Under `header`, every other benchmark's figure divided by base's.
  void listAgainst(const std::string& base, const char* header) const {
    const auto b = byName.find(base);
    if (b == byName.end()) return;
    std::printf("%s", header);
    for (const auto& [name, t] : byName)
      if (name != b->first) std::printf("  %-40s %.2f\n", name.c_str(), t / b->second);
  }
};

// A run's figure, or none to keep nothing for it.
using Figure = std::function<std::optional<double>(const Run&)>;

inline Figure realTime() {
  return [](const Run& r) { return std::optional<double>(r.GetAdjustedRealTime()); };
}
inline Figure cpuTime() {
  return [](const Run& r) { return std::optional<double>(r.GetAdjustedCPUTime()); };
}
inline Figure counter(std::string key) {
  return [key = std::move(key)](const Run& r) -> std::optional<double> {
    const auto c = r.counters.find(key);
    if (c == r.counters.end()) return std::nullopt;
    return c->second.value;
  };
}

// Which name a figure is kept under: the full one (with its arguments and
// options) or the function's (or the name it was given).
enum class Key { Full, Function };

class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter(Figure figure, std::function<void(const Figures&)> print, Key key = Key::Full)
      : figure_(std::move(figure)), print_(std::move(print)), key_(key) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Measured runs only: an aggregate or a failed run would replace the figure.
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      if (const auto f = figure_(r))
        kept_.byName[key_ == Key::Full ? r.benchmark_name() : r.run_name.function_name] = *f;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    print_(kept_);
  }

 private:
  Figure figure_;
  std::function<void(const Figures&)> print_;
  Key key_;
  Figures kept_;
};

// Every benchmark asked for on the command line, through `reporter`.
inline void runAll(int* argc, char** argv, Reporter&& reporter) {
  benchmark::Initialize(argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace benchratio
