// The connection manager left alone with the core running: the zangui
// program (offscreen) polls for the core every 3 s and holds the client API
// open; its CPU time per second of wall time over 10 s, beside the core
// program's own idle CPU over the same 10 s, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plat/window.h"
#include "ratio_report.h"
#include "zantest/private_install.h"

// posix_spawn hands each child this environment, so the programs inherit the variables makeInstall
// sets with setenv: the shared registry and runtime folders and the offscreen Qt platform.
extern char** environ;

namespace {

constexpr int kSettleMs = 4000;  // past the first poll, which opens the API
// Length of each measured window; printFigures divides it by 1000, so 10000 prints as "10 s".
constexpr int kMeasureMs = 10000;

// The temporary folder from mkdtemp; the private install is made inside it.
std::string g_dir;
std::string g_install;
// Written by the benchmark's last iteration and read afterwards by printFigures, which otherwise
// sees only the reporter's figures.
double g_guiMsPerS = 0;
double g_coreMsPerS = 0;
double g_guiSwitchesPerS = 0;
double g_coreSwitchesPerS = 0;

// posix_spawn does no PATH search, so args[0] must be a full path. The argv pointers borrow from
// args, and stdin, stdout and stderr go to /dev/null. Returns -1 when the spawn fails.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Ends the program: asked first, killed after 5 s.
void stop(pid_t pid) {
  // Guards the -1 of a failed spawn, since kill(-1, …) would signal every process the user may
  // signal; this lets cleanup call stop unconditionally.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // 500 polls of 10 ms give the 5 s grace, and waitpid also reaps the child so it does not linger
  // as a zombie.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Totals over all threads since each one started, so a reading means something only as a
// difference between two readings.
struct Usage {
  double cpuMs = 0;     // on a CPU, every thread, nanosecond counts
  double switches = 0;  // context switches: each wake-up at least one
};

// What the process used so far; none once it ended or became a zombie.
std::optional<Usage> usage(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream statFile(proc + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(statFile)), {});
  // The command name in stat is in parentheses and may hold spaces or ')', so the state letter is
  // taken two characters after the last ')'. A short or unreadable file also gives nullopt.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z') return std::nullopt;
  Usage u;
  std::error_code ec;
  // Errors listing the tasks go to ec instead of throwing. Each thread's schedstat begins with its
  // CPU time in nanoseconds, so 2500000 adds 2.5 ms.
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::ifstream sched(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (sched >> ns) u.cpuMs += static_cast<double>(ns) / 1e6;
    std::ifstream status(task.path() / "status");
    // Voluntary and involuntary switches are summed into one figure.
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
        u.switches += std::atof(line.c_str() + line.find(':') + 1);
  }
  return u;
}

// Returns false only when the private install cannot be made. The variables are set here, before
// any spawn, so both children see them.
bool makeInstall() {
  g_install = zantest::makePrivateInstall(g_dir, {"zanmsg.so", "zansvc", "zangui", "libzanplat.so", "libzanplatqt.so",
                                                  "libzansfc.so", "libzanutils.so", "zanapi.so", "defconn.pro"});
  if (g_install.empty()) return false;
  std::ofstream(g_install + "/ZANDOR.INI", std::ios::binary)
      << "[Product]\r\nVersion=1\r\n[ZANDOR]\r\nUserAuthorityLevel=1\r\nInterfaceIndex=2\r\n"
         "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanmobdr.dll\r\n"
         "[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\n";
  // The programs find the same registry and runtime folder.
  ::setenv("ZAN_REGISTRY_ROOT", (g_dir + "/registry").c_str(), 1);
  ::setenv("ZAN_RUNTIME_DIR", (g_dir + "/run").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}

// Waits up to 1000 × 10 ms = 10 s for the core's window before starting the manager. The manager
// starts only once the core is up, so its first poll can find it.
void BM_IdleManagerWithTheCore(benchmark::State& state) {
  const pid_t core = spawn({g_install + "/zansvc", "/run"});
  bool up = false;
  for (int i = 0; i < 1000 && !up; ++i) {
    up = plat::findWindow("SuperCoolCWndClass", "Vrk Telvane") != 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const pid_t gui = up ? spawn({g_install + "/zangui"}) : -1;
  if (!up || gui <= 0) {
    state.SkipWithError("the core or the manager did not start");
    stop(gui);
    stop(core);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  for (auto _ : state) {
    // Wall time is taken around the sleep itself. A 10.02 s window in which 5 ms of CPU was added
    // gives about 0.5 ms per s.
    const auto g0 = usage(gui), c0 = usage(core);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
    const auto g1 = usage(gui), c1 = usage(core);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A reading is missing once a program has exited. The loop stops, but both programs are still
    // stopped below.
    if (!g0 || !g1 || !c0 || !c1) {
      state.SkipWithError("a program ended while measured");
      break;
    }
    // Pairs with UseManualTime at registration: the iteration's reported time is the measured wall
    // time, not the benchmark thread's.
    state.SetIterationTime(seconds);
    g_guiMsPerS = (g1->cpuMs - g0->cpuMs) / seconds;
    g_coreMsPerS = (c1->cpuMs - c0->cpuMs) / seconds;
    g_guiSwitchesPerS = (g1->switches - g0->switches) / seconds;
    g_coreSwitchesPerS = (c1->switches - c0->switches) / seconds;
  }
  // The core's switch rate is not a counter; only the summary line prints it.
  state.counters["gui_cpu_ms_per_s"] = g_guiMsPerS;
  state.counters["core_cpu_ms_per_s"] = g_coreMsPerS;
  state.counters["gui_switches_per_s"] = g_guiSwitchesPerS;
  stop(gui);
  stop(core);
}

// One iteration, since each one takes the 10 s window after the 4 s settle.
BENCHMARK(BM_IdleManagerWithTheCore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void printFigures(const benchratio::Figures& f) {
  // Empty when the benchmark was filtered out. The ratio below is printed only when the core's
  // figure is positive, which avoids dividing by zero.
  if (f.byName.empty()) return;
  std::printf("\nIdle over %d s, the core running (CPU ms and context switches per s of wall time):\n",
              kMeasureMs / 1000);
  std::printf("  %-28s %8.3f ms %8.1f switches\n", "zangui (3 s poll, API open)", g_guiMsPerS, g_guiSwitchesPerS);
  std::printf("  %-28s %8.3f ms %8.1f switches\n", "zansvc (the core, idle)", g_coreMsPerS, g_coreSwitchesPerS);
  if (g_coreMsPerS > 0) std::printf("  %-28s %8.2f\n", "zangui / zansvc", g_guiMsPerS / g_coreMsPerS);
}

}  // namespace

// mkdtemp fills in the XXXXXX in place. The install reset and the folder removal run whether or
// not the install was made.
int main(int argc, char** argv) {
  char dir[] = "/tmp/zan_guiidlebench_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  g_dir = dir;
  int result = 1;
  if (makeInstall()) {
    benchratio::runAll(&argc, argv, benchratio::Reporter(benchratio::counter("gui_cpu_ms_per_s"), printFigures));
    result = 0;
  } else {
    std::fprintf(stderr, "gui_idle_bench: the install folder could not be made\n");
  }
  zantest::resetPrivateInstall();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}
