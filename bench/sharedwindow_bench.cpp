// Messages to a window of another process, against a plain Unix-domain
// socket ping-pong between the same two processes in the same run.
//
// The benchmark starts itself again as the peer ("--peer"), which serves a
// shared window on its main thread and echoes a plain socket on another.
// Wall time per round trip is what counts here (the work is waiting).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "echo_peer.h"
#include "plat/message.h"
#include "plat/runtimedir.h"
#include "plat/sharedwindow.h"
#include "ratio_report.h"

extern char** environ;

namespace {

constexpr std::uint32_t kPing = plat::WM_USER + 1;    // sent: answered with wParam + 1
constexpr std::uint32_t kBounce = plat::WM_USER + 2;  // posted: posts kBack to the window in wParam
constexpr std::uint32_t kBack = plat::WM_USER + 3;

std::string g_socketName;  // the peer's plain echo socket (abstract)
plat::HWND g_peer = 0;
pid_t g_peerPid = -1;

int peerMain(const std::string& socketName) {
  // The plain echo: one connection, one frame back for each frame in.
  if (!benchpeer::startEcho(socketName)) return 2;
  const std::uint32_t accepted[] = {kPing, kBounce, plat::WM_QUIT};
  const plat::HWND hwnd = plat::createSharedWindow(
      [](plat::HWND, std::uint32_t msg, plat::WPARAM w, plat::LPARAM) -> plat::LRESULT {
        if (msg == kPing) return static_cast<plat::LRESULT>(w + 1);
        if (msg == kBounce) plat::postMessage(static_cast<plat::HWND>(w), kBack, 0, 0);
        return 0;
      },
      "BenchPeer", "peer", accepted);
  if (hwnd == 0) return 3;
  std::printf("%u\n", hwnd);
  std::fflush(stdout);
  plat::Msg m;
  for (;;) {
    const plat::GetResult r = plat::getMessage(m, 60000);
    if (r == plat::GetResult::Quit) return 0;
    if (r == plat::GetResult::Message) plat::dispatchMessage(m);
  }
}

bool startPeer(const char* self) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string arg1 = "--peer", arg2 = g_socketName;
  char* argv[] = {const_cast<char*>(self), arg1.data(), arg2.data(), nullptr};
  const int rc = posix_spawn(&g_peerPid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) return false;
  char line[32] = {};
  const ssize_t n = ::read(fds[0], line, sizeof line - 1);
  ::close(fds[0]);
  g_peer = n > 0 ? static_cast<plat::HWND>(std::strtoul(line, nullptr, 10)) : 0;
  return g_peer != 0;
}

void BM_PlainSocketPingPong(benchmark::State& state) { benchpeer::pingPong(state, g_socketName); }

void BM_SendMessageRoundTrip(benchmark::State& state) {
  plat::WPARAM i = 0;
  for (auto _ : state) {
    const auto r = plat::sendMessageTimeout(g_peer, kPing, i, 0, 5000);
    if (!r || *r != static_cast<plat::LRESULT>(i + 1)) {
      state.SkipWithError("no reply");
      return;
    }
    ++i;
  }
}

// A post there and a post back: the latency of a posted message twice.
void BM_PostedRoundTrip(benchmark::State& state) {
  const std::uint32_t accepted[] = {kBack};
  const plat::HWND me = plat::createSharedWindow(
      [](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) { return plat::LRESULT{0}; }, "BenchSelf", "self",
      accepted);
  for (auto _ : state) {
    plat::postMessage(g_peer, kBounce, me, 0);
    plat::Msg m;
    do {
      if (plat::getMessage(m, 5000) != plat::GetResult::Message) {
        state.SkipWithError("no post back");
        plat::destroyWindow(me);
        return;
      }
    } while (m.message != kBack);
  }
  plat::destroyWindow(me);
}

BENCHMARK(BM_PlainSocketPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SendMessageRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PostedRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each round trip's time beside the plain ping-pong's.
void printRatios(const benchratio::Figures& f) {
  f.listAgainst("BM_PlainSocketPingPong/real_time", "\nRound trip time / plain socket ping-pong (lower is better):\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) return peerMain(argv[2]);
  char dir[] = "/tmp/zan_bench_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  ::setenv("ZAN_RUNTIME_DIR", (std::string(dir) + "/run").c_str(), 1);
  g_socketName = "zanbench-" + std::to_string(::getpid());
  int result = 1;
  if (startPeer(argv[0])) {
    benchratio::runAll(&argc, argv, benchratio::Reporter(benchratio::realTime(), printRatios));
    plat::postMessage(g_peer, plat::WM_QUIT, 0, 0);
    result = 0;
  }
  if (g_peerPid > 0) {
    ::kill(g_peerPid, SIGTERM);
    ::waitpid(g_peerPid, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}
