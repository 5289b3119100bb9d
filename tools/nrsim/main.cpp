// zannrsim: a NORCOM satellite modem and its gateway on a pseudo-terminal.
// Prints the path of the side the driver opens as its first line, then
// every frame and link byte as it crosses; each payload is echoed back by
// the gateway. Runs until SIGINT or SIGTERM.
#include <cstdio>
#include <string>

#include "nrsim/simulator.h"
#include "simroad/program.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: zannrsim [--packet-size N] [--connection-id ID] [--pieces N] [--no-echo] [--quiet]\n");
}

}  // namespace

int main(int argc, char** argv) {
  nrsim::Options opt;
  opt.keepLog = false;  // lines go to the output only
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--packet-size" && hasValue) {
      if (!simroad::parseNumber(argv[++i], 0, 1 << 20, opt.packetSize)) return usage(), 2;
    } else if (a == "--connection-id" && hasValue) {
      opt.connectionId = argv[++i];
    } else if (a == "--pieces" && hasValue) {
      if (!simroad::parseNumber(argv[++i], 1, 64, opt.pieces)) return usage(), 2;
    } else if (a == "--no-echo") {
      opt.echo = false;
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      usage();
      return 2;
    }
  }
  return simroad::runProgram<nrsim::Simulator>("zannrsim", "nrsim", opt, quiet);
}
