// A client API request answered by an event, between two processes: the
// client here asks the core program (zansvc, with the sample driver, which
// answers at once) for the signal strength and waits for event 297. Against
// a plain Unix-domain socket ping-pong with another process in the same run.
// Wall time per round trip is what counts (the work is waiting).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "echo_peer.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/window.h"
#include "program_install.h"
#include "ratio_report.h"
#include "zanapi.h"

extern char** environ;

namespace {

std::string g_socketName;
std::string g_dir;
pid_t g_core = -1;
pid_t g_echo = -1;
plat::HWND g_window = 0;
std::uint32_t g_handle = 0;
int g_answers = 0;  // events 297 taken by the window
int g_lastResult = -1;

plat::LRESULT onMessage(plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM l) {
  if (msg != WM_API_EVENT || l == 0) return 0;
  auto* e = reinterpret_cast<ApiEvent*>(l);
  if (e->code == eMsg_SignalStrength || e->code == eMsg_NetworkCapabilities) {
    ++g_answers;
    g_lastResult = e->result;
  } else if (e->code == eMsg_OpenInterface) {
    g_lastResult = e->result;
  }
  eFreeEventMemory(e);
  return 0;
}

// Pumps until the predicate holds; false after the time-out.
template <typename Done>
bool pumpUntil(Done done, std::uint32_t timeoutMs) {
  const std::uint64_t end = plat::tickCount64() + timeoutMs;
  while (!done()) {
    const std::uint64_t now = plat::tickCount64();
    if (now >= end) return false;
    plat::Msg m;
    if (plat::getMessage(m, static_cast<std::uint32_t>(end - now)) == plat::GetResult::Message)
      plat::dispatchMessage(m);
  }
  return true;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// A private install folder with the sample driver, and the core running.
bool startCore() {
  if (!makeProgramInstall(g_dir)) return false;
  std::error_code ec;
  std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/zansample.so", g_dir + "/install/zansample.so", ec);
  if (ec) return false;
  std::ofstream(g_dir + "/install/ZANDOR.INI")
      << "[Product]\r\nVersion=1\r\n[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\n"
         "SampleScript=318/309\r\n";
  g_core = spawn({g_dir + "/install/zansvc", "/run"});
  if (g_core < 0) return false;
  for (int i = 0; i < 1000; ++i) {
    std::uint32_t active = 0;
    if (eGetActiveInterface(&active) == eOK) break;
    plat::sleep(10);
  }
  g_window = plat::createWindow(onMessage);
  const std::uint32_t version = kZanApiVersion;
  if (eOpenApi(g_window, &version) != eOK) return false;
  if (eOpenInterface(u"ConnInt1", nullptr, &g_handle) != eOK) return false;
  return pumpUntil([] { return g_lastResult == eOK; }, 20000);
}

void BM_PlainSocketPingPong(benchmark::State& state) { benchpeer::pingPong(state, g_socketName); }

void BM_SignalStrengthRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    const int before = g_answers;
    if (eGetSignalStrength(g_handle) != eOK || !pumpUntil([before] { return g_answers > before; }, 5000) ||
        g_lastResult != eOK) {
      state.SkipWithError("no signal strength");
      return;
    }
  }
}

// The same shape answered by the core itself, without the driver: what the
// road between the processes costs.
void BM_CapabilitiesRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    const int before = g_answers;
    if (eGetNetworkCapabilities(g_handle) != eOK || !pumpUntil([before] { return g_answers > before; }, 5000)) {
      state.SkipWithError("no capabilities");
      return;
    }
  }
}

// A question answered by the call itself, without an event: the request's
// share of the round trips above.
void BM_ActiveInterfaceCall(benchmark::State& state) {
  for (auto _ : state) {
    std::uint32_t active = 0;
    if (eGetActiveInterface(&active) != eOK || active == 0) {
      state.SkipWithError("no answer");
      return;
    }
  }
}

BENCHMARK(BM_PlainSocketPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SignalStrengthRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CapabilitiesRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ActiveInterfaceCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

void printRatios(const benchratio::Figures& f) {
  f.listAgainst("BM_PlainSocketPingPong/real_time",
                "\nAPI request answered by an event / plain socket ping-pong (goal: within 4):\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--echo") == 0) {
    if (!benchpeer::startEcho(argv[2])) return 2;
    ::pause();
    return 0;
  }
  char dir[] = "/tmp/zan_apibench_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  g_dir = dir;
  g_socketName = "zanapibench-" + std::to_string(::getpid());
  g_echo = spawn({argv[0], "--echo", g_socketName});
  int result = 1;
  if (g_echo > 0 && startCore()) {
    plat::sleep(100);  // the echo peer is listening by now
    benchratio::runAll(&argc, argv, benchratio::Reporter(benchratio::realTime(), printRatios));
    result = 0;
  } else {
    std::fprintf(stderr, "api_bench: the core or the echo peer did not start\n");
  }
  if (g_window != 0) {
    eShutdown();
    pumpUntil([] { return false; }, 200);
    eCloseApi();
  }
  for (pid_t p : {g_core, g_echo}) {
    if (p > 0) {
      ::kill(p, SIGTERM);
      ::waitpid(p, nullptr, 0);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}
