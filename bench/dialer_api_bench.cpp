// The dialer's client-API path, headless: the calls the dialer makes to
// reach a connection, in its order, against the core program (zansvc) with
// the DataRadio driver on a simulated modem. Open the API and ask the
// connection's state (event 262), open the preferred interface (event 283),
// log on (event 272, connected). Each round starts a fresh simulator and
// core, which is not timed, and ends with eShutdown.
//
// Reported per round trip of the whole path (wall time, the work is
// waiting) and per phase: ms_api_open, ms_interface_open, ms_logon.
//
// Beside it, on the same set-up, the dialer program itself: `zandial` with
// the logon values on its command line (no dialog waits), offscreen, timed
// from its start to its exit with 0 (connected), and the ratio of the two.
// The core traces no client's API open or connection question, so the
// program's start cannot be told apart from its first requests: the figure
// is the whole run. A connected dialer hides its connect dialog and ends at
// once, so it uses nothing after the connection; the dialog that stays open
// is the one a dialer shows when it finds the connection standing, and its
// CPU time per second over 10 s is the second figure.
//
// Under a storm: client processes (this program, started again as one),
// each in a loop of whole sessions against one core: open the API, open
// the interface or find it open, ask the capabilities and the signal
// strength, log on, close. Sessions per second with 20 clients beside one
// client alone, and the median and slowest session of each: 20 clients
// must together get at least as much done as one (a core that serves its
// clients one after another, waiting on each, falls far below).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "drsim/simulator.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/window.h"
#include "program_install.h"
#include "ratio_report.h"
#include "zanapi.h"
#include "zanapi/readers.h"

extern char** environ;

namespace {

constexpr std::uint32_t kWaitMs = 30000;
constexpr const char16_t* kPassword = u"s3cret";
// How long the open dialog's CPU time is measured.
constexpr std::uint32_t kCpuWindowMs = 10000;
// How long a dialer that finds the connection standing is given to show
// its dialog before its CPU time is counted.
constexpr std::uint32_t kSettleMs = 3000;
// How long each storm runs, and the clients of the crowded one.
constexpr std::uint32_t kStormMs = 10000;
constexpr int kStormClients = 20;
// The argument that makes this program a storm client.
constexpr const char* kStormClientArg = "--storm-client";

std::string g_dir;
plat::HWND g_window = 0;
// The phases' mean times of the last measured run, in milliseconds.
double g_phaseMs[3] = {};
// The open dialog's CPU milliseconds per second; negative when not measured.
double g_dialogCpu = -1;
// A storm's figures, by its number of clients.
struct StormFigures {
  double sessionsPerSecond = 0;
  double medianMs = 0;
  double slowestMs = 0;
  int failed = 0;
  std::string failedSteps;  // "logon interface ...", as they came
};
std::map<int, StormFigures> g_storms;

struct Event {
  std::int32_t code = 0;
  std::int32_t result = 0;
  std::optional<std::int32_t> state;
};
std::deque<Event> g_events;

plat::LRESULT onMessage(plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM l) {
  if (msg != WM_API_EVENT || l == 0) return 0;
  auto* e = reinterpret_cast<ApiEvent*>(l);
  g_events.push_back({e->code, e->result, zanapi::readState(e)});
  eFreeEventMemory(e);
  return 0;
}

// Serves the window until the next event of that code came (earlier ones of
// other codes are dropped); nullopt after the time-out.
std::optional<Event> waitFor(std::int32_t code, std::uint32_t timeoutMs = kWaitMs) {
  const std::uint64_t end = plat::tickCount64() + timeoutMs;
  for (;;) {
    while (!g_events.empty()) {
      const Event e = g_events.front();
      g_events.pop_front();
      if (e.code == code) return e;
    }
    const std::uint64_t now = plat::tickCount64();
    if (now >= end) return std::nullopt;
    plat::Msg m;
    if (plat::getMessage(m, static_cast<std::uint32_t>(end - now)) == plat::GetResult::Message)
      plat::dispatchMessage(m);
  }
}

// Standard output (and, with a file, standard error) goes to `output`.
pid_t spawn(const std::vector<std::string>& args, const char* input = "/dev/null", const char* output = nullptr) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  if (output == nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for the process to end, killing it after the time-out; its exit
// code, or -1. The end is seen as it happens, not at the next poll, where
// the system can tell it.
int reap(pid_t pid, std::uint32_t timeoutMs = kWaitMs) {
  int status = 0;
  if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeoutMs));
    ::close(fd);
    if (ready <= 0) ::kill(pid, SIGKILL);
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return ready > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  for (std::uint32_t waited = 0;; waited += 10) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (waited >= timeoutMs) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    plat::sleep(10);
  }
}

// A private install folder with the DataRadio driver, a connection "Office"
// whose preferred interface is on the simulated modem's line, and an
// account for the logon.
bool makeInstall() {
  if (!makeProgramInstall(g_dir)) return false;
  // The DataRadio keys of the road benchmark: a fast line.
  std::ofstream(g_dir + "/install/ZANDOR.INI", std::ios::binary)
      << "[Product]\r\nVersion=1\r\n[ZANDOR]\r\nCurrentConnection=Office\r\n"
         "[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\n"
         "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanmobdr.dll\r\nSerialPort=DataRadio Modem\r\n"
         "BaudRate=115200\r\nModemConnectTimeout=30000\r\nModemResponseTimeout=5000\r\nModemCapabilities=324\r\n"
         "ModemBufferSize=1024\r\nInitStates=1 2 3 4\r\nModemQueryTimeout=5000\r\nModemCharacterTimeout=1000\r\n"
         "ModemSendRetries=3\r\nLastBDLCAddress=AB\r\n";
  const std::string password = g_dir + "/password";
  std::ofstream(password) << "s3cret\n";
  const pid_t account = spawn({g_dir + "/install/zansvc", "/account", "alice", "Sales"}, password.c_str());
  return account > 0 && reap(account) == 0;
}

// One round's modem and core; the core serves the API once it answers a
// question that needs no registration.
struct Round {
  std::unique_ptr<drsim::Simulator> sim;
  pid_t core = -1;

  bool start(std::string* error) {
    drsim::Options options;
    options.keepLog = false;
    sim = drsim::Simulator::open(options, error);
    if (!sim) return false;
    // The core's serial provider: the modem line on the simulator's slave.
    std::ofstream(g_dir + "/install/telephony.ini") << "DataRadio Modem = " << sim->slavePath() << "\n";
    core = spawn({g_dir + "/install/zansvc", "/run"});
    if (core < 0) {
      *error = "the core did not start";
      return false;
    }
    for (std::uint32_t waited = 0; waited < kWaitMs; waited += 10) {
      std::uint32_t active = 0;
      if (eGetActiveInterface(&active) == eOK) return true;
      plat::sleep(10);
    }
    *error = "the core does not serve the API";
    return false;
  }

  ~Round() {
    if (core > 0) {
      // The dialer's rounds leave this process's API closed: the shutdown
      // needs it open.
      const std::uint32_t version = kZanApiVersion;
      eOpenApi(g_window, &version);
      if (eShutdown() == eOK) waitFor(eMsg_Shutdown, 5000);
      eCloseApi();
      if (reap(core, 10000) != 0) std::fprintf(stderr, "dialer_api_bench: the core did not end cleanly\n");
    }
    g_events.clear();
    sim.reset();
  }
};

// Starts the round's simulator and core; a round that cannot start ends
// the benchmark with the reason.
bool started(Round& round, benchmark::State& state) {
  std::string error;
  if (round.start(&error)) return true;
  state.SkipWithError(error.c_str());
  return false;
}

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_DialerApiPath(benchmark::State& state) {
  double apiOpen = 0, interfaceOpen = 0, logon = 0;
  for (auto _ : state) {
    Round round;
    if (!started(round, state)) return;
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint32_t version = kZanApiVersion;
    if (eOpenApi(g_window, &version) != eOK || eGetConnectionInfo() != eOK) {
      state.SkipWithError("the API did not open");
      return;
    }
    const auto info = waitFor(eMsg_ConnectionInfo);
    if (!info || info->state != 0) {
      state.SkipWithError("no connection state, or a connection stands already");
      return;
    }
    const double a = msSince(t0);
    // A request and the event that answers it, timed; -1 when either failed.
    const auto phase = [&](eRC sent, std::int32_t answer, const char* refused, const char* failed,
                           std::chrono::steady_clock::time_point from) {
      if (sent != eOK) {
        state.SkipWithError(refused);
        return -1.0;
      }
      const auto got = waitFor(answer);
      if (!got || got->result != eOK) {
        state.SkipWithError(failed);
        return -1.0;
      }
      return msSince(from);
    };
    std::uint32_t handle = 0;
    auto from = std::chrono::steady_clock::now();
    const double i = phase(eOpenInterface(u"ConnInt1", nullptr, &handle), eMsg_OpenInterface,
                           "the interface was refused", "the interface did not open", from);
    if (i < 0) return;
    from = std::chrono::steady_clock::now();
    const double l = phase(eLogon(u"Office", u"alice", kPassword, u"Sales"), eMsg_Logon, "the logon was refused",
                           "the logon failed", from);
    if (l < 0) return;
    state.SetIterationTime((a + i + l) / 1000.0);
    apiOpen += a;
    interfaceOpen += i;
    logon += l;
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["ms_api_open"] = g_phaseMs[0] = apiOpen / n;
  state.counters["ms_interface_open"] = g_phaseMs[1] = interfaceOpen / n;
  state.counters["ms_logon"] = g_phaseMs[2] = logon / n;
}

BENCHMARK(BM_DialerApiPath)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A dialer program of the round: killed, should it still run, when the
// round is left early.
struct Dialer {
  pid_t pid = -1;
  std::string output;

  explicit Dialer(const std::vector<std::string>& args) : output(g_dir + "/dialer.out") {
    std::vector<std::string> argv = {g_dir + "/install/zandial"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = spawn(argv, "/dev/null", output.c_str());
  }
  // The exit code, or -1 (killed after the wait).
  int end(std::uint32_t timeoutMs = kWaitMs) {
    const int code = reap(pid, timeoutMs);
    pid = -1;
    return code;
  }
  // Whether it still runs; one that ended is reaped.
  bool running() {
    if (pid <= 0) return false;
    if (::waitpid(pid, nullptr, WNOHANG) == 0) return true;
    pid = -1;
    return false;
  }
  // Its user and system CPU time so far, in clock ticks; -1 when unknown.
  long long cpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The name in parentheses may hold spaces; the fields follow its end.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    // After the name: state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
  }
  ~Dialer() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    reap(pid, 5000);
  }
};

std::vector<std::string> dialerLogon() { return {"/u:alice", "/p:s3cret", "/o:Sales", "Office"}; }

bool haveDialer(benchmark::State& state) {
  if (::access((g_dir + "/install/zandial").c_str(), X_OK) == 0) return true;
  state.SkipWithError("the dialer program is not built");
  return false;
}

// The dialer program on the same path, from its start to its exit once
// connected; its logon values on the command line, so no dialog waits.
void BM_DialerProgram(benchmark::State& state) {
  if (!haveDialer(state)) return;
  for (auto _ : state) {
    Round round;
    if (!started(round, state)) return;
    const auto t0 = std::chrono::steady_clock::now();
    Dialer dialer(dialerLogon());
    const int code = dialer.end();
    const double ms = msSince(t0);
    if (code != 0) {
      const std::string why = "the dialer ended with " + std::to_string(code) + ": " + readFile(dialer.output);
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(ms / 1000.0);
  }
}

BENCHMARK(BM_DialerProgram)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// A dialer started while the connection stands: its connect dialog says so
// and stays open. Its CPU time per second over the window, once shown.
void BM_DialerOpenDialogCpu(benchmark::State& state) {
  if (!haveDialer(state)) return;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double cpuMsPerSecond = 0;
  for (auto _ : state) {
    Round round;
    if (!started(round, state)) return;
    {
      Dialer first(dialerLogon());
      if (first.end() != 0) {
        state.SkipWithError(("the first dialer did not connect: " + readFile(first.output)).c_str());
        return;
      }
    }
    Dialer open(dialerLogon());
    plat::sleep(kSettleMs);
    const long long before = open.cpuTicks();
    const auto t0 = std::chrono::steady_clock::now();
    plat::sleep(kCpuWindowMs);
    const long long after = open.cpuTicks();
    const double seconds = msSince(t0) / 1000.0;
    if (!open.running() || before < 0 || after < 0) {
      state.SkipWithError(("the dialer did not stay with its dialog: " + readFile(open.output)).c_str());
      return;
    }
    // A logoff from another client ends the dialog and the dialer (2): it
    // was the core's client all along, not held up before its dialog.
    const std::uint32_t version = kZanApiVersion;
    if (eOpenApi(g_window, &version) != eOK || eLogoff() != eOK) {
      state.SkipWithError("the logoff was refused");
      return;
    }
    if (const int code = open.end(10000); code != 2) {
      state.SkipWithError(("the dialer did not end with the logoff: " + std::to_string(code)).c_str());
      return;
    }
    cpuMsPerSecond = 1000.0 * static_cast<double>(after - before) / tick / seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["cpu_ms_per_s"] = g_dialogCpu = cpuMsPerSecond;
}

BENCHMARK(BM_DialerOpenDialogCpu)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// One storm client: sessions in a loop until the time is up; prints one
// line per session, its milliseconds or "failed <step>".
int stormClient(std::uint32_t ms) {
  g_window = plat::createWindow(onMessage);
  if (g_window == 0) return 1;
  const std::uint32_t version = kZanApiVersion;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto session = [&]() -> const char* {
    g_events.clear();
    if (eOpenApi(g_window, &version) != eOK) return "open";
    std::uint32_t handle = 0;
    const eRC opened = eOpenInterface(u"ConnInt1", nullptr, &handle);
    if (opened == eOK) {
      const auto got = waitFor(eMsg_OpenInterface);
      if (!got || got->result != eOK) return "interface";
    } else if (opened != eErrAlreadyConnected) {
      return "interface";
    }
    if (eGetNetworkCapabilities(handle) != eOK || !waitFor(eMsg_NetworkCapabilities)) return "capabilities";
    if (eGetSignalStrength(handle) != eOK || !waitFor(eMsg_SignalStrength)) return "signal";
    if (eLogon(u"Office", u"alice", kPassword, u"Sales") != eOK) return "logon";
    const auto got = waitFor(eMsg_Logon);
    if (!got || got->result != eOK) return "logon";
    return nullptr;
  };
  while (std::chrono::steady_clock::now() < end) {
    const auto t0 = std::chrono::steady_clock::now();
    const char* failed = session();
    eCloseApi();
    if (failed != nullptr) {
      std::printf("failed %s\n", failed);
    } else {
      std::printf("%.3f\n", msSince(t0));
    }
  }
  std::fflush(stdout);
  plat::destroyWindow(g_window);
  return 0;
}

// `clients` storm clients against one round's core for kStormMs.
void BM_ApiStorm(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  StormFigures figures;
  for (auto _ : state) {
    Round round;
    if (!started(round, state)) return;
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      state.SkipWithError("this program's path is unknown");
      return;
    }
    std::vector<pid_t> pids;
    std::vector<std::string> outputs;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < clients; ++i) {
      outputs.push_back(g_dir + "/storm" + std::to_string(i) + ".out");
      pids.push_back(spawn({self, kStormClientArg, std::to_string(kStormMs)}, "/dev/null", outputs.back().c_str()));
    }
    for (const pid_t pid : pids) {
      if (pid < 0 || reap(pid, kStormMs + kWaitMs) != 0) {
        state.SkipWithError("a storm client did not end cleanly");
        return;
      }
    }
    const double seconds = msSince(t0) / 1000.0;
    std::vector<double> times;
    for (const auto& out : outputs) {
      std::istringstream lines(readFile(out));
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("failed")) {
          ++figures.failed;
          figures.failedSteps += line.substr(6);
        } else if (!line.empty()) {
          times.push_back(std::stod(line));
        }
      }
    }
    if (times.empty()) {
      state.SkipWithError("no session ended");
      return;
    }
    std::sort(times.begin(), times.end());
    figures.sessionsPerSecond = static_cast<double>(times.size()) / seconds;
    figures.medianMs = times[times.size() / 2];
    figures.slowestMs = times.back();
    state.SetIterationTime(seconds);
  }
  state.counters["sessions_per_s"] = figures.sessionsPerSecond;
  state.counters["median_ms"] = figures.medianMs;
  state.counters["slowest_ms"] = figures.slowestMs;
  state.counters["failed"] = figures.failed;
  g_storms[clients] = figures;
}

BENCHMARK(BM_ApiStorm)
    ->Arg(1)
    ->Arg(kStormClients)
    ->ArgName("clients")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void printPhases(const benchratio::Figures& f) {
  if (f.byName.empty()) return;
  const double whole = g_phaseMs[0] + g_phaseMs[1] + g_phaseMs[2];
  if (whole > 0) {
    const char* names[] = {"API open", "interface open", "logon"};
    std::printf("\nDialer's client-API path by phase (the dialer program is compared with these):\n");
    for (int i = 0; i < 3; ++i)
      std::printf("  %-20s %8.2f ms  %5.1f %%\n", names[i], g_phaseMs[i], 100 * g_phaseMs[i] / whole);
  }
  double program = 0, path = 0;
  if (f.both("BM_DialerProgram", "BM_DialerApiPath", &program, &path) && path > 0) {
    std::printf(
        "\nDialer program, start to exit connected: %.2f ms (its start and its first requests are\n"
        "not told apart: the core traces neither)\n",
        program);
    std::printf("Dialer program / client-API path: %.2f (goal: 1.5 at most)\n", program / path);
  }
  const auto one = g_storms.find(1), many = g_storms.find(kStormClients);
  if (one != g_storms.end() && many != g_storms.end() && one->second.sessionsPerSecond > 0) {
    std::printf(
        "\nClient API storm, %u s each: 1 client %.1f sessions/s (median %.1f ms, slowest %.1f ms);\n"
        "%d clients %.1f sessions/s (median %.1f ms, slowest %.1f ms, %d failed)\n",
        kStormMs / 1000, one->second.sessionsPerSecond, one->second.medianMs, one->second.slowestMs, kStormClients,
        many->second.sessionsPerSecond, many->second.medianMs, many->second.slowestMs, many->second.failed);
    if (many->second.failed > 0) std::printf("failed at:%s\n", many->second.failedSteps.c_str());
    std::printf("%d clients' sessions/s / one client's: %.2f (goal: 1 at least)\n", kStormClients,
                many->second.sessionsPerSecond / one->second.sessionsPerSecond);
  }
  if (g_dialogCpu >= 0) {
    std::printf(
        "Open connect dialog, connection standing: %.2f ms CPU per s over %u s\n"
        "(a dialer that connects itself hides its dialog and ends at once: nothing after that)\n",
        g_dialogCpu, kCpuWindowMs / 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A storm client runs in the install its parent made (its environment
  // names it).
  if (argc == 3 && std::strcmp(argv[1], kStormClientArg) == 0)
    return stormClient(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  char dir[] = "/tmp/zan_dialerapibench_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  g_dir = dir;
  // The dialer shows its dialogs offscreen; the pop-up program writes what
  // it would show into the folder.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("ZAN_POPUP_OUTPUT", (g_dir + "/popups.txt").c_str(), 1);
  int result = 1;
  if (makeInstall()) {
    g_window = plat::createWindow(onMessage);
    benchratio::runAll(&argc, argv,
                       benchratio::Reporter(benchratio::realTime(), printPhases, benchratio::Key::Function));
    plat::destroyWindow(g_window);
    result = 0;
  } else {
    std::fprintf(stderr, "dialer_api_bench: the install folder or the account could not be made\n");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}
