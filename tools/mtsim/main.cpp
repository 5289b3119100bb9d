// zanmtsim: a Mobitex modem, its network and the gateway on a
// pseudo-terminal. Prints the path of the side the driver opens as its
// first line, then every frame as it crosses; data MPAKs are reported
// delivered and echoed back. Runs until SIGINT or SIGTERM.
#include <cstdio>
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
      if (!simroad::parseNumber(argv[++i], 100000, 0xFFFFFF, opt.ownMan, 0)) return usage(), 2;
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
