// zandtsim: an NCL radio modem and its gateway on a pseudo-terminal. Prints
// the path of the side the driver opens as its first line, then every SDU
// as it crosses; data SDUs are answered and echoed back. Runs until SIGINT
// or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <string>

#include "dtsim/simulator.h"

int main(int argc, char** argv) {
  dtsim::Options opt;
  opt.keepLog = false;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-echo") {
      opt.echo = false;
    } else if (a == "--native") {
      opt.nativeMode = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "usage: zandtsim [--no-echo] [--native] [--quiet]\n");
      return 2;
    }
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string error;
  auto sim = dtsim::Simulator::open(opt, &error);
  if (!sim) {
    std::fprintf(stderr, "zandtsim: %s\n", error.c_str());
    return 1;
  }
  if (!quiet) {
    sim->setObserver([](const std::string& line) {
      std::printf("dtsim: %s\n", line.c_str());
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
