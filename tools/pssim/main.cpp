// zanpssim: a Hayes modem with the dial-up gateway behind it, on a
// pseudo-terminal. Prints the path of the side the driver opens as its
// first line, then every command, result and frame as it crosses; the
// gateway echoes address frames and data. Runs until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pssim/simulator.h"
#include "simroad/program.h"

namespace {

void usage() {
  std::fprintf(stderr, "usage: zanpssim [--speed BPS] [--no-echo] [--no-address-echo] [--callback MS] [--quiet]\n");
}

}  // namespace

int main(int argc, char** argv) {
  pssim::Options opt;
  opt.keepLog = false;  // lines go to the output only
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--speed" && hasValue) {
      if (!simroad::parseNumber(argv[++i], 1, 0xFFFFFFFFll, opt.connectSpeed)) return usage(), 2;
    } else if (a == "--no-echo") {
      opt.echoData = false;
    } else if (a == "--no-address-echo") {
      opt.echoAddress = false;
    } else if (a == "--callback" && hasValue) {
      opt.callbackDelayMs = std::atoi(argv[++i]);
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      usage();
      return 2;
    }
  }
  return simroad::runProgram<pssim::Simulator>("zanpssim", "pssim", opt, quiet);
}
