// Opening a 2048-bit PKCS#12 file with its chain (2048 iterations): a whole
// process that opens it through CCertP12 beside a whole `openssl pkcs12
// -info -nokeys -noout -legacy` process on the same file, timed by the wall
// clock (the work happens in the children). The ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "zan/cert.h"

extern char** environ;

namespace {

const char kPassword[] = "test1234";

std::string fixture() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../crypto/tests/data/pki/ee-chain.p12";
}

// Runs a program with its output discarded; true when it exits with 0.
bool runQuietly(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string self() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Exit status of the child mode: 0 when the file gave its own certificate.
int openOnce(const char* file, const char* password) {
  CCertP12 store(file, password);
  CCertASN1Form* own = store.getANS1FormList(CCertBase::LIST_OWN);
  int rc = own != nullptr && own->getPEMPrivateKey() != nullptr ? 0 : 1;
  delete own;
  return rc;
}

void processOurs(benchmark::State& state) {
  std::vector<std::string> args = {self(), "--open", fixture(), kPassword};
  for (auto _ : state) {
    if (!runQuietly(args)) state.SkipWithError("our process failed");
  }
}

void processOpenssl(benchmark::State& state) {
  std::vector<std::string> args = {"openssl", "pkcs12", "-info", "-nokeys", "-noout", "-legacy",
                                   "-in",     fixture(), "-passin", std::string("pass:") + kPassword};
  for (auto _ : state) {
    if (!runQuietly(args)) state.SkipWithError("openssl failed");
  }
}

// The same work without the process around it, for reference.
void inProcess(benchmark::State& state) {
  std::string file = fixture();
  for (auto _ : state) {
    if (openOnce(file.c_str(), kPassword) != 0) state.SkipWithError("open failed");
  }
}

BENCHMARK(processOurs)->Name("process/ours")->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(processOpenssl)->Name("process/openssl")->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(inProcess)->Name("inprocess/ours")->Unit(benchmark::kMillisecond);

void printRatio(const benchratio::Figures& f) {
  double ours, theirs;
  if (f.both("process/ours/min_time:2.000/real_time", "process/openssl/min_time:2.000/real_time", &ours, &theirs))
    std::printf("\nOpening the PKCS#12 file, whole process: ours %.2f ms, openssl %.2f ms, speed-up %.2fx\n", ours,
                theirs, theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--open") == 0) {
    return openOnce(argv[2], argv[3]);
  }
  benchratio::runAll(&argc, argv, benchratio::Reporter(benchratio::realTime(), printRatio));
  return 0;
}
