// The dialer's client-API path, headless: the calls the dialer makes to
// reach a connection, in its order, against the core program (zansvc) with
// the DataRadio driver on a simulated modem. Open the API and ask the
// connection's state (event 262), open the preferred interface (event 283),
// log on (event 272, connected). Each round starts a fresh simulator and
// core, which is not timed, and ends with eShutdown.
//
// Reported per round trip of the whole path (wall time, the work is
// waiting) and per phase: ms_api_open, ms_interface_open, ms_logon; the
// dialer program is measured against these figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drsim/simulator.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/window.h"
#include "ratio_report.h"
#include "zanapi.h"
#include "zanapi/readers.h"

extern char** environ;

namespace {

constexpr std::uint32_t kWaitMs = 30000;
constexpr const char16_t* kPassword = u"s3cret";

std::string g_dir;
plat::HWND g_window = 0;
// The phases' mean times of the last measured run, in milliseconds.
double g_phaseMs[3] = {};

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

pid_t spawn(const std::vector<std::string>& args, const char* input = "/dev/null") {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for the process to end, killing it after the time-out; its exit
// code, or -1.
int reap(pid_t pid, std::uint32_t timeoutMs = kWaitMs) {
  int status = 0;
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
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy(ZAN_INSTALL_DIR, g_dir + "/install", fs::copy_options::recursive, ec);
  if (ec) return false;
  fs::create_directories(g_dir + "/registry");
  fs::create_directories(g_dir + "/run");
  fs::permissions(g_dir + "/registry", fs::perms::owner_all, ec);
  fs::permissions(g_dir + "/run", fs::perms::owner_all, ec);
  std::ofstream(g_dir + "/registry/HKLM.hive") << "[SOFTWARE\\Vrk\\Telvane]\nInstallPath=sz:" << g_dir << "/install\n";
  fs::permissions(g_dir + "/registry/HKLM.hive", fs::perms::owner_read | fs::perms::owner_write, ec);
  // The DataRadio keys of the road benchmark: a fast line.
  std::ofstream(g_dir + "/install/ZANDOR.INI", std::ios::binary)
      << "[Product]\r\nVersion=1\r\n[ZANDOR]\r\nCurrentConnection=Office\r\n"
         "[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\n"
         "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanmobdr.dll\r\nSerialPort=DataRadio Modem\r\n"
         "BaudRate=115200\r\nModemConnectTimeout=30000\r\nModemResponseTimeout=5000\r\nModemCapabilities=324\r\n"
         "ModemBufferSize=1024\r\nInitStates=1 2 3 4\r\nModemQueryTimeout=5000\r\nModemCharacterTimeout=1000\r\n"
         "ModemSendRetries=3\r\nLastBDLCAddress=AB\r\n";
  ::setenv("ZAN_REGISTRY_ROOT", (g_dir + "/registry").c_str(), 1);
  ::setenv("ZAN_RUNTIME_DIR", (g_dir + "/run").c_str(), 1);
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
      if (eShutdown() == eOK) waitFor(eMsg_Shutdown, 5000);
      eCloseApi();
      if (reap(core, 10000) != 0) std::fprintf(stderr, "dialer_api_bench: the core did not end cleanly\n");
    }
    g_events.clear();
    sim.reset();
  }
};

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_DialerApiPath(benchmark::State& state) {
  double apiOpen = 0, interfaceOpen = 0, logon = 0;
  for (auto _ : state) {
    Round round;
    std::string error;
    if (!round.start(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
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
    const auto t1 = std::chrono::steady_clock::now();
    std::uint32_t handle = 0;
    if (eOpenInterface(u"ConnInt1", nullptr, &handle) != eOK) {
      state.SkipWithError("the interface was refused");
      return;
    }
    const auto opened = waitFor(eMsg_OpenInterface);
    if (!opened || opened->result != eOK) {
      state.SkipWithError("the interface did not open");
      return;
    }
    const double i = msSince(t1);
    const auto t2 = std::chrono::steady_clock::now();
    if (eLogon(u"Office", u"alice", kPassword, u"Sales") != eOK) {
      state.SkipWithError("the logon was refused");
      return;
    }
    const auto logged = waitFor(eMsg_Logon);
    if (!logged || logged->result != eOK) {
      state.SkipWithError("the logon failed");
      return;
    }
    const double l = msSince(t2);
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

void printPhases(const benchratio::Figures& f) {
  if (f.byName.empty()) return;
  const double whole = g_phaseMs[0] + g_phaseMs[1] + g_phaseMs[2];
  if (whole <= 0) return;
  const char* names[] = {"API open", "interface open", "logon"};
  std::printf("\nDialer's client-API path by phase (the dialer program is compared with these):\n");
  for (int i = 0; i < 3; ++i)
    std::printf("  %-20s %8.2f ms  %5.1f %%\n", names[i], g_phaseMs[i], 100 * g_phaseMs[i] / whole);
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/zan_dialerapibench_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  g_dir = dir;
  int result = 1;
  if (makeInstall()) {
    g_window = plat::createWindow(onMessage);
    benchratio::runAll(&argc, argv, benchratio::Reporter(benchratio::realTime(), printPhases));
    plat::destroyWindow(g_window);
    result = 0;
  } else {
    std::fprintf(stderr, "dialer_api_bench: the install folder or the account could not be made\n");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}
