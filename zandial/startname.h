#pragma once
// Which connection a run of the dialer is for: the command line's name, or
// the product's current connection without one; refused (with the message
// to show and exit code 30) when there is none, it is too long for the
// store, or it names no connection section; refused with exit code 31 and
// the store's own words when the settings could not be read, since nothing
// is known of the name then.
#include <string>

class ZANConfig;

namespace zandial {

struct CommandLine;

struct StartName {
  std::string name;      // empty when refused
  unsigned message = 0;  // 435 or 423 when refused (423 is formatted with the name)
  int exitCode = 0;      // 30 or 31 when refused
  std::string refused;   // the name 423 is formatted with
  std::string problem;   // 31: why the settings could not be read
};

StartName ResolveConnectionName(ZANConfig& config, const CommandLine& line);

// The section's SectionType is "CONNECTION", without regard to case.
bool IsConnectionSection(ZANConfig& config, const std::string& name);

}  // namespace zandial
