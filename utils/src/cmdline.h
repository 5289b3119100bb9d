#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zan::detail {

// Splits a command line as Windows programs do: blanks and tabs separate
// arguments; double quotes group; 2n backslashes before a quote give n
// backslashes and a grouping quote, 2n+1 give n and a literal quote; two
// quotes inside a group give a literal quote. The program name (first
// argument) ends at its closing quote or first blank, with no escapes.
std::vector<std::string> splitCommandLine(std::string_view line);

}  // namespace zan::detail
