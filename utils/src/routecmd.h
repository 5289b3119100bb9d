#pragma once
// The route command: its argument vectors, its listing read back, and a run
// with the output through a pipe and a time-out. No command interpreter and
// no file stand between the library and the program.
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zan/route.h"

namespace zan::detail {

// The listing's waits: up to this long for the program to end.
constexpr std::uint32_t kRouteCommandTimeoutMs = 30000;

// Dotted text of an address.
std::string dotted(in_addr address);

std::vector<std::string> routePrintArgs();
std::vector<std::string> routeAddArgs(in_addr destination, in_addr mask, in_addr gateway);
std::vector<std::string> routeDeleteArgs(in_addr destination, in_addr mask);

// The routes of a "route print" listing: in each line (tabs read as blanks),
// from the first field "0.0.0.0", five fields: destination, mask, gateway,
// interface, metric. A line with fewer fields, or with a field that is no
// address or number, gives none.
std::vector<_ROUTE> parseRoutePrint(std::string_view listing);

// Runs the program and collects its standard output; ERROR_SUCCESS, the
// start's error, or ERROR_TIMEOUT (the program then killed) when it did not
// end within timeoutMs.
std::uint32_t runCaptured(const std::vector<std::string>& argv, std::uint32_t timeoutMs, std::string& output);

}  // namespace zan::detail
