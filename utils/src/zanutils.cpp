// The route command's forms of the route functions: the listing of default
// routes, and routes added and deleted, each by running the system's route
// program from an argument vector.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstring>

#include "plat/process.h"
#include "plat/winconst.h"
#include "routecmd.h"
#include "zan/trace.h"

namespace zan::detail {

// Formats an IPv4 address as dotted text through inet_ntop, into a zeroed buffer of
// INET_ADDRSTRLEN bytes, which holds the longest such text with its terminator.
std::string dotted(in_addr a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

namespace {

// Lines are read 255 characters at a time at most; the rest of a longer
// line is no route.
constexpr std::size_t kLineMax = 255;

// Carriage return counts as blank, so on a line ending in "\r\n" the last field does not carry the
// '\r'.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string> fieldsFrom(std::string_view line, std::size_t at) {
  std::vector<std::string> out;
  std::size_t i = at;
  // Each pass skips blanks and then takes one run of non-blanks; blanks at the end of the line
  // give an empty run, which is not added.
  while (i < line.size() && out.size() < 5) {
    while (i < line.size() && isBlank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

// The first "0.0.0.0" that stands as a field of its own: the one inside
// "10.0.0.0" is no default route.
std::size_t findDefault(std::string_view line) {
  for (std::size_t at = line.find("0.0.0.0"); at != std::string_view::npos; at = line.find("0.0.0.0", at + 1)) {
    const bool startsField = at == 0 || isBlank(line[at - 1]);
    const std::size_t end = at + 7;
    const bool endsField = end == line.size() || isBlank(line[end]);
    if (startsField && endsField) return at;
  }
  return std::string_view::npos;
}

// True only when inet_pton accepts the whole text as a dotted IPv4 address; it returns 0 for
// malformed text.
bool address(const std::string& text, in_addr& out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }

}  // namespace

std::vector<std::string> routePrintArgs() { return {"route", "print", "0.0.0.0"}; }
std::vector<std::string> routeAddArgs(in_addr destination, in_addr mask, in_addr gateway) {
  return {"route", "add", dotted(destination), "mask", dotted(mask), dotted(gateway)};
}
std::vector<std::string> routeDeleteArgs(in_addr destination, in_addr mask) {
  return {"route", "delete", dotted(destination), "mask", dotted(mask)};
}

std::vector<_ROUTE> parseRoutePrint(std::string_view listing) {
  std::vector<_ROUTE> routes;
  while (!listing.empty()) {
    const std::size_t nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    // With no newline left, the listing becomes empty and the loop ends after this line.
    listing = nl == std::string_view::npos ? std::string_view() : listing.substr(nl + 1);
    if (line.size() > kLineMax) line = line.substr(0, kLineMax);
    const std::size_t at = findDefault(line);
    if (at == std::string_view::npos) continue;
    const std::vector<std::string> f = fieldsFrom(line, at);
    if (f.size() < 5) continue;
    _ROUTE r{};
    if (!address(f[0], r.dest) || !address(f[1], r.mask) || !address(f[2], r.gateway) ||
        !address(f[3], r.interfaceAddr)) {
      continue;
    }
    char* end = nullptr;
    const long metric = std::strtol(f[4].c_str(), &end, 10);
    // end equal to the start rejects an empty or non-numeric metric, and *end != '\0' rejects
    // trailing characters such as "25x". The range check keeps the cast to int lossless: "25"
    // gives 25, while "-1" is skipped.
    if (end == f[4].c_str() || *end != '\0' || metric < 0 || metric > 0x7FFFFFFF) continue;
    r.metric = static_cast<int>(metric);
    routes.push_back(r);
  }
  return routes;
}

// Starts argv with its output on a pipe and appends what it writes until the program closes the
// pipe or timeoutMs runs out. One steady-clock deadline covers both the reading and the wait for
// the process. A start failure returns its code with output empty. On time-out the process is
// killed and ERROR_TIMEOUT is returned, with the output read so far left in output.
std::uint32_t runCaptured(const std::vector<std::string>& argv, std::uint32_t timeoutMs, std::string& output) {
  output.clear();
  plat::Process process;
  int fd = -1;
  const std::uint32_t rc = plat::Process::startPiped(argv, process, &fd);
  if (rc != plat::ERROR_SUCCESS) return rc;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  bool timedOut = false;
  for (;;) {
    // The time left is recomputed on each pass, so interrupted polls, retries and reads together
    // cannot go past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    // A poll failure other than EINTR ends the reading without marking a time-out; the process
    // wait below then decides the result.
    if (ready < 0 && errno != EINTR) break;
    // Both a poll that timed out and an interrupted one loop back; once the deadline has passed,
    // the next pass sets timedOut.
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the program closed its output
    output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!timedOut) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The wait gets only the time still left on the shared deadline; when none is left, it is
    // given 0.
    timedOut = process.wait(left > 0 ? static_cast<std::uint32_t>(left) : 0) != plat::WAIT_OBJECT_0;
  }
  if (timedOut) {
    process.kill();
    // After the kill it waits without limit, so the process has ended before ERROR_TIMEOUT is
    // returned.
    process.wait(plat::INFINITE);
    return plat::ERROR_TIMEOUT;
  }
  return plat::ERROR_SUCCESS;
}

}  // namespace zan::detail

using zan::detail::kRouteCommandTimeoutMs;
using zan::detail::runCaptured;

// Returns the number of default routes found and sets routes to a new[] array of them, which the
// caller must free with delete[]. On a start failure, or when no route is found, it returns 0 and
// leaves routes null. A time-out does not fail the call: whatever output was read before it is
// parsed.
int GetDefaultRoutes(_ROUTE*& routes) {
  CTrace trace("ZANROUTE");
  routes = nullptr;
  trace.TraceInfo(ZAN_LOCATION, "GetDefaultRoutes");
  std::string listing;
  const std::uint32_t rc = runCaptured(zan::detail::routePrintArgs(), kRouteCommandTimeoutMs, listing);
  if (rc != plat::ERROR_SUCCESS && rc != plat::ERROR_TIMEOUT) {
    trace.LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(rc), "CreateProcess()");
    return 0;
  }
  const std::vector<_ROUTE> found = zan::detail::parseRoutePrint(listing);
  for (const _ROUTE& r : found) {
    const std::string metric = std::to_string(r.metric);
    trace.TraceInfo(ZAN_LOCATION, "Default route: Gateway=%s Interface=%s, Metric=%s",
                    zan::detail::dotted(r.gateway).c_str(), zan::detail::dotted(r.interfaceAddr).c_str(),
                    metric.c_str());
  }
  if (found.empty()) return 0;
  // The array is allocated only when at least one route was found, which keeps routes null on a 0
  // result.
  routes = new _ROUTE[found.size()];
  std::copy(found.begin(), found.end(), routes);
  return static_cast<int>(found.size());
}

namespace {
// Traces the command as one line, runs it and discards its output. The result is true when the
// program started and then either ended or was killed at the time-out, so neither its exit status
// nor its output affects the answer.
bool runRouteCommand(CTrace& trace, const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  trace.TraceInfo(ZAN_LOCATION, "%s", line.c_str());
  std::string ignored;
  const std::uint32_t rc = runCaptured(argv, kRouteCommandTimeoutMs, ignored);
  return rc == plat::ERROR_SUCCESS || rc == plat::ERROR_TIMEOUT;
}
}  // namespace

bool AddRoute(in_addr destination, in_addr mask, in_addr gateway, int /*metric*/) {
  CTrace trace("ZANROUTE");
  trace.TraceInfo(ZAN_LOCATION, "AddRoute");
  return runRouteCommand(trace, zan::detail::routeAddArgs(destination, mask, gateway));
}

bool DeleteRoute(in_addr destination, in_addr mask) {
  CTrace trace("ZANROUTE");
  trace.TraceInfo(ZAN_LOCATION, "DeleteDefaultRoutes");
  return runRouteCommand(trace, zan::detail::routeDeleteArgs(destination, mask));
}
