#pragma once
// The part every simulator program runs alike once its options are parsed:
// open the simulator, print the path of the side the driver opens as the
// first line, then each logged line unless quiet, until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

namespace simroad {

template <class Simulator, class Options>
int runProgram(const char* program, const char* prefix, const Options& opt, bool quiet) {
  // The signals are taken by sigwait below, so every thread blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string error;
  auto sim = Simulator::open(opt, &error);
  if (!sim) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 1;
  }
  if (!quiet) {
    sim->setObserver([prefix](const auto& entry) {
      if constexpr (requires { entry.describe(); })
        std::printf("%s: %s\n", prefix, entry.describe().c_str());
      else
        std::printf("%s: %s\n", prefix, entry.c_str());
      std::fflush(stdout);
    });
  }
  std::printf("%s\n", sim->slavePath().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  sim->stop();
  return 0;
}

}  // namespace simroad
