// zandrsim: a DataRadio modem and its gateway on a pseudo-terminal. Prints
// the path of the side the driver opens as its first line, then every
// frame and control byte as it crosses; data frames are acknowledged for
// the network and echoed back. Runs until SIGINT or SIGTERM.
#include <cstdio>
#include <string>

#include "drsim/simulator.h"
#include "simroad/program.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: zandrsim [--gateway ADDRESS] [--no-echo] [--quality 0-255] [--rssi 0-255] [--quiet]\n");
}

}  // namespace

int main(int argc, char** argv) {
  drsim::Options opt;
  opt.keepLog = false;  // lines go to the output only
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--gateway" && hasValue) {
      opt.gatewayAddress = argv[++i];
    } else if (a == "--no-echo") {
      opt.echo = false;
    } else if (a == "--quality" && hasValue) {
      if (!simroad::parseNumber(argv[++i], 0, 255, opt.netStatus.quality, 0)) return usage(), 2;
    } else if (a == "--rssi" && hasValue) {
      if (!simroad::parseNumber(argv[++i], 0, 255, opt.netStatus.rssi, 0)) return usage(), 2;
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      usage();
      return 2;
    }
  }
  return simroad::runProgram<drsim::Simulator>("zandrsim", "drsim", opt, quiet);
}
