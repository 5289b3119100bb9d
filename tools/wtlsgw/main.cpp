// zanwtlsgw: the WTLS gateway simulator on loopback UDP for the demo.
//   zanwtlsgw --key server.key --cert server.der [--cert ca.der] [--client-cert] [--quiet]
#include <cstring>

#include "simroad/program.h"
#include "wtlsgw/gateway.h"

int main(int argc, char** argv) {
  wtlsgw::Options opt;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--key") && i + 1 < argc) {
      opt.keyPem = simroad::readWholeFile(argv[++i]);
    } else if (!std::strcmp(argv[i], "--cert") && i + 1 < argc) {
      const std::string der = simroad::readWholeFile(argv[++i]);
      opt.chain.emplace_back(der.begin(), der.end());
    } else if (!std::strcmp(argv[i], "--client-cert")) {
      opt.requireClientCertificate = true;
    } else if (!std::strcmp(argv[i], "--quiet")) {
      quiet = true;
    } else {
      std::fprintf(stderr, "usage: zanwtlsgw --key PEM --cert DER [--cert DER] [--client-cert] [--quiet]\n");
      return 2;
    }
  }
  return simroad::runProgram<wtlsgw::Gateway>("zanwtlsgw", "wtlsgw", opt, quiet);
}
