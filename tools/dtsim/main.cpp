// zandtsim: an NCL radio modem and its gateway on a pseudo-terminal. Prints
// the path of the side the driver opens as its first line, then every SDU
// as it crosses; data SDUs are answered and echoed back. Runs until SIGINT
// or SIGTERM.
#include <cstdio>
#include <string>

#include "dtsim/simulator.h"
#include "simroad/program.h"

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
  return simroad::runProgram<dtsim::Simulator>("zandtsim", "dtsim", opt, quiet);
}
