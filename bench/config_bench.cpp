// The configuration store's costs on a file of 200 connection sections
// (about 60 KB): open, read one key and close, with the shared image kept
// alive by another object (as when the core program runs) and without
// (every open loads the file); a change with its write-back at close, alone
// and with four writers at once (each change then also waits for the
// writers' lock; "longest_ms" is the longest single change a writer saw).
// The peers are a plain read of the whole file from disk and a search for
// the key, and a plain safe write of the file (a new file, flushed, renamed
// over it): the least a change that must survive a crash can cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "plat/runtimedir.h"
#include "ratio_report.h"
#include "plat/types.h"
#include "zan/zanconfig.h"

namespace {

struct Setup {
  Setup() {
    char tmpl[] = "/tmp/zan_cfgbench_XXXXXX";
    dir = mkdtemp(tmpl);
    plat::setRuntimeDir(dir + "/run");
    file = dir + "/ZANDOR.INI";
    std::ofstream out(file, std::ios::binary);
    out << "[ZANDOR]\r\nDefaultLanguage=en\r\n";
    for (int i = 0; i < 200; ++i) {
      out << "[Connection " << i << "]\r\nSectionType=CONNECTION\r\nInterface=ConnInt" << i
          << "\r\nBackup=Connection " << (i + 1) % 200 << "\r\nHasShortcut=0\r\nAutoConnect=0\r\n"
          << "EncryptedPassword=d646ff0c1d56547921a20cd5d1fea421914a4c7d21a614c9c1f2ac25914e4471\r\n"
          << "UserName=user" << i << "\r\nDialString=ATDT555" << i << "\r\nRetries=3\r\n";
    }
    wide = plat::utf8ToUtf16(file);
  }
  ~Setup() {
    plat::setRuntimeDir("");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::string file;
  std::u16string wide;
};

Setup& setup() {
  static Setup s;
  return s;
}

void readOneKey(const std::u16string& file) {
  ZANConfig c(file.c_str());
  c.SetSection(u"Connection 137");
  char16_t value[64];
  std::uint32_t size = 64;
  int r = c.GetString(u"DialString", value, size);
  benchmark::DoNotOptimize(r);
  benchmark::DoNotOptimize(value);
}

void BM_OpenReadClose_ImageHeld(benchmark::State& state) {
  auto& s = setup();
  ZANConfig holder(s.wide.c_str());
  for (auto _ : state) readOneKey(s.wide);
}
BENCHMARK(BM_OpenReadClose_ImageHeld)->Unit(benchmark::kMicrosecond);

void BM_OpenReadClose_FirstOpener(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) readOneKey(s.wide);
}
BENCHMARK(BM_OpenReadClose_FirstOpener)->Unit(benchmark::kMicrosecond);

void changeOneKey(const std::u16string& file, int value) {
  ZANConfig c(file.c_str());
  c.SetSection(u"Connection 42");
  c.SetValue(u"Retries", std::int32_t{value});
}

void BM_ChangeWithWriteBack_ImageHeld(benchmark::State& state) {
  auto& s = setup();
  ZANConfig holder(s.wide.c_str());
  int i = 0;
  for (auto _ : state) changeOneKey(s.wide, ++i % 10);
}
BENCHMARK(BM_ChangeWithWriteBack_ImageHeld)->Unit(benchmark::kMicrosecond);

void BM_ChangeWithWriteBack_FirstOpener(benchmark::State& state) {
  auto& s = setup();
  int i = 0;
  for (auto _ : state) changeOneKey(s.wide, ++i % 10);
}
BENCHMARK(BM_ChangeWithWriteBack_FirstOpener)->Unit(benchmark::kMicrosecond);

void BM_ChangeWithWriteBack_FourWriters(benchmark::State& state) {
  auto& s = setup();
  double longest = 0;
  int i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    changeOneKey(s.wide, ++i % 10);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    longest = std::max(longest, took.count());
  }
  state.counters["longest_ms"] = benchmark::Counter(longest, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_ChangeWithWriteBack_FourWriters)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Peer_PlainFileWrite(benchmark::State& state) {
  auto& s = setup();
  std::ifstream in(s.file, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const std::string copy = s.dir + "/plain.ini";
  const std::string tmp = copy + ".new";
  for (auto _ : state) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok || std::rename(tmp.c_str(), copy.c_str()) != 0) state.SkipWithError("plain write failed");
  }
}
BENCHMARK(BM_Peer_PlainFileWrite)->Unit(benchmark::kMicrosecond);

void BM_Peer_PlainFileSearch(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    std::ifstream in(s.file, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    auto sec = text.find("[Connection 137]");
    auto key = text.find("DialString=", sec);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_Peer_PlainFileSearch)->Unit(benchmark::kMicrosecond);

void printRatios(const benchratio::Figures& f) {
  f.listAgainst("BM_Peer_PlainFileWrite", "\nEach against a plain safe write of the file (time per change):\n");
  double change, plain;
  if (f.both("BM_ChangeWithWriteBack_ImageHeld", "BM_Peer_PlainFileWrite", &change, &plain))
    std::printf("\nA change with its write-back costs %.2f plain file writes\n", change / plain);
}

}  // namespace

int main(int argc, char** argv) {
  benchratio::runAll(&argc, argv, benchratio::Reporter(benchratio::realTime(), printRatios, benchratio::Key::Function));
  return 0;
}
