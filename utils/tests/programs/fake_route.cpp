// Stands in for the route program in tests of the route-command path: logs
// its arguments to the file in ZAN_FAKE_ROUTE_LOG, and for "print" writes
// the listing in the file ZAN_FAKE_ROUTE_LISTING, or never ends when
// ZAN_FAKE_ROUTE_HANG is set.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("ZAN_FAKE_ROUTE_LOG")) {
    std::ofstream out(log, std::ios::app);
    for (int i = 1; i < argc; ++i) out << (i > 1 ? "|" : "") << argv[i];
    out << "\n";
  }
  if (argc > 1 && std::string(argv[1]) == "print") {
    if (std::getenv("ZAN_FAKE_ROUTE_HANG")) {
      for (;;) pause();
    }
    if (const char* listing = std::getenv("ZAN_FAKE_ROUTE_LISTING")) {
      std::ifstream in(listing, std::ios::binary);
      std::cout << in.rdbuf();
    }
  }
  return 0;
}
