#pragma once
// What every simulator program does alike: read a number or a file an
// option gives, and, once its options are parsed, open the simulator, print the path of
// the side the driver opens as the first line, then each logged line unless
// quiet, until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace simroad {

// The whole of text as a number from low to high (base 0 also takes 0x and
// 0 prefixes); false, out untouched, for anything else.
template <class T>
bool parseNumber(const char* text, long long low, long long high, T& out, int base = 10) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, base);
  if (end == text || *end != '\0' || errno == ERANGE || v < low || v > high) return false;
  out = static_cast<T>(v);
  return true;
}

// The whole of a file an option names (a key, a certificate); empty when it
// cannot be read, which the program then finds missing.
inline std::string readWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
