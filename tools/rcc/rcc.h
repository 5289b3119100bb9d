#pragma once
// The resource scripts name their ids as the code does (kit::IDD_WIZARD),
// from the C++ headers they include; the platform's run-time parser reads
// numbers only. This writes a script out with each qualified name replaced
// by the value its header gives, before the script is built into its
// library. Unqualified words (IDOK, style names) stay for that parser.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rcc {

struct Constant {
  std::int64_t value = 0;
  std::string where;  // "file:line" of its declaration
};
// Qualified name ("kit::IDD_WIZARD") to its value.
using Constants = std::map<std::string, Constant, std::less<>>;

// Adds the integer constants a C++ header declares at namespace scope, in
// nested namespaces too: `[inline] constexpr|const <type> NAME = <integer>;`
// and enumerators (scoped ones under their enum's name). Whatever else the
// header holds is skipped, as are constants inside classes and functions.
// Fails ("file:line: ...") when a name already known gets another value.
std::optional<std::string> collectConstants(std::string_view header, const std::string& file, Constants& out);

struct Header {
  std::string path;  // where it was found, for messages and the build's dependencies
  std::string text;
};
// The header an #include line names, or nothing when it cannot be read.
using HeaderReader = std::function<std::optional<Header>(const std::string& name)>;

struct Expansion {
  // The script with every qualified name replaced by its number and each
  // #include line left empty, so that the lines keep their numbers.
  std::string text;
  std::vector<std::string> headers;  // paths of the headers read, each once
  std::string error;                 // "file:line: ..."; empty on success
};

// A name must be declared by a header included above its use, as in C++.
Expansion expandScript(std::string_view script, const std::string& file, const HeaderReader& read);

}  // namespace rcc
