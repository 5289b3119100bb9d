// zansvc: the core program's stand-in as a program. It takes the switches the
// product passes to the core ("/start", "/stop", "/run", "/exit"):
//   /run [section]    open one interface and print what the driver reports,
//                     until the driver closes it, the core is asked to close
//                     or the process is interrupted (the default switch);
//   /start [section]  the same as the service connection;
//   /stop             ask a running service connection to close;
//   /exit             ask every running core to close.
// Without a section it opens the first interface section of ZANDOR.INI.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "plat/message.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "zan/msgcodes.h"
#include "zansvc/core.h"

namespace {

// How long the core waits for the driver to confirm a close before it stops
// the driver anyway.
constexpr std::uint32_t kCloseWaitMs = 10000;
// How often the main loop looks at the driver while it waits.
constexpr std::uint32_t kPollMs = 200;

int usage() {
  std::fprintf(stderr, "usage: zansvc [/run | /start] [section]\n       zansvc /stop | /exit\n");
  return 1;
}

bool sawEvent(const std::vector<zansvc::Seen>& seen, std::int32_t type) {
  for (const auto& s : seen) {
    if (s.kind == zansvc::Seen::Kind::Event && s.type == type) return true;
  }
  return false;
}

int run(zansvc::Core::Mode mode, const char* sectionArg) {
  // Interrupts end the run through the same path as a close request; they
  // are taken by a thread of their own, not in a signal handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  zansvc::Core core(mode);
  if (!core.ok()) {
    std::fprintf(stderr, "zansvc: cannot start (is a core of this kind running already?)\n");
    return 2;
  }
  std::thread([&core, signals] {
    int sig = 0;
    if (sigwait(&signals, &sig) == 0) core.requestClose();
  }).detach();

  const std::u16string section =
      sectionArg != nullptr ? plat::utf8ToUtf16(sectionArg) : zansvc::Interface::firstInterfaceSection();
  if (section.empty()) {
    std::fprintf(stderr, "zansvc: no interface section to open\n");
    return 2;
  }
  std::string error;
  auto iface = zansvc::Interface::open(
      section, nullptr,
      [](const zansvc::Seen& seen) {
        std::printf("%s\n", zansvc::describe(seen).c_str());
        std::fflush(stdout);
      },
      &error);
  if (!iface) {
    std::fprintf(stderr, "zansvc: %s\n", error.c_str());
    return 2;
  }
  std::printf("opened %s: RDNInit returned %d\n", plat::utf16ToUtf8(section).c_str(),
              static_cast<int>(iface->initResult()));
  std::fflush(stdout);
  if (iface->initResult() != eOperationPending) return 2;

  // Run until the driver closes the interface or asks to be closed, or the
  // core is asked to close.
  bool closeAsked = false;
  while (!sawEvent(iface->seen(), eMsg_CloseInterface)) {
    if (!closeAsked && (core.waitForCloseRequest(kPollMs) || sawEvent(iface->seen(), eMsg_CloseMe))) {
      closeAsked = true;
      iface->request(eMsg_CloseInterface);
      iface->waitFor([](const auto& seen) { return sawEvent(seen, eMsg_CloseInterface); }, kCloseWaitMs);
      break;
    }
  }
  iface->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* sw = argc > 1 && argv[1][0] == '/' ? argv[1] : "/run";
  const int firstArg = argc > 1 && argv[1][0] == '/' ? 2 : 1;
  const char* section = firstArg < argc ? argv[firstArg] : nullptr;
  if (firstArg + 1 < argc) return usage();

  if (plat::equalsNoCase(sw, "/run")) return run(zansvc::Core::Mode::Interactive, section);
  if (plat::equalsNoCase(sw, "/start")) return run(zansvc::Core::Mode::Service, section);
  if (section != nullptr) return usage();
  if (plat::equalsNoCase(sw, "/stop")) return zansvc::Core::requestCloseOf(zansvc::Core::Mode::Service) ? 0 : 1;
  if (plat::equalsNoCase(sw, "/exit")) {
    const bool service = zansvc::Core::requestCloseOf(zansvc::Core::Mode::Service);
    const bool interactive = zansvc::Core::requestCloseOf(zansvc::Core::Mode::Interactive);
    return service || interactive ? 0 : 1;
  }
  return usage();
}
