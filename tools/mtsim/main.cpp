// zanmtsim: a Mobitex modem, its network and the gateway on a
// pseudo-terminal. Prints the path of the side the driver opens as its
// first line, then every frame as it crosses; data MPAKs are reported
// delivered and echoed back. Runs until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mtsim/simulator.h"
#include "simroad/program.h"

namespace {

void usage() { std::fprintf(stderr, "usage: zanmtsim [--masc1] [--man NUMBER] [--no-echo] [--quiet]\n"); }

}  // namespace

int main(int argc, char** argv) {
  mtsim::Options opt;
  opt.keepLog = false;  // lines go to the output only
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--masc1") {
      opt.masc2 = false;
    } else if (a == "--man" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 0);
      if (end == nullptr || *end != '\0' || v < 100000 || v > 0xFFFFFF) return usage(), 2;
      opt.ownMan = static_cast<std::uint32_t>(v);
    } else if (a == "--no-echo") {
      opt.echo = false;
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      usage();
      return 2;
    }
  }
  return simroad::runProgram<mtsim::Simulator>("zanmtsim", "mtsim", opt, quiet);
}
