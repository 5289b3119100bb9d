#pragma once
// IPv4 addresses written and read as dotted text in the route tests.
#include <netinet/in.h>

#include <string>

#include "plat/iphlp.h"

namespace route_test {

inline in_addr in(const char* dotted) {
  in_addr a{};
  a.s_addr = plat::ipv4(dotted);
  return a;
}

inline std::string text(in_addr a) { return plat::ipv4Text(a.s_addr); }

}  // namespace route_test
