#pragma once
// Resources of a module: a resource library carries a resource script (a
// text, in a subset of the Windows resource-script syntax) that the build
// embeds; this layer reads it from the module it is given.
//
// The script, for now:
//   // and /* */ comments; lines starting with '#' are ignored
//   LANGUAGE <id>, <id>                       (accepted, not used)
//   STRINGTABLE [<option>...]
//   BEGIN                                     (or '{')
//     <number>, "<text>"                      (the comma is optional)
//   END                                       (or '}')
// Text is UTF-8; "" is a quote and \n \t \\ \" \0 the usual escapes.
// Adjacent strings join. Every statement starts with a keyword, or an id
// and a keyword, so further kinds of block slot in beside STRINGTABLE.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plat/module.h"

namespace plat {

struct ResourceScript {
  std::map<std::uint32_t, std::string> strings;
};

// Parses a script; nullopt with *error ("line N: what") when it is not one.
std::optional<ResourceScript> parseResourceScript(std::string_view text, std::string* error = nullptr);

// The symbols a resource library exports: its script and the script's size.
inline constexpr const char* kResourceScriptSymbol = "zanResourceScript";
inline constexpr const char* kResourceScriptSizeSymbol = "zanResourceScriptSize";

// The module's script, parsed once; null when it has none or it does not
// parse.
std::shared_ptr<const ResourceScript> moduleResources(HMODULE module);

// String `id` of the module; nullopt when there is none.
std::optional<std::string> loadString(HMODULE module, std::uint32_t id);
// LoadString's contract: copies at most size - 1 bytes and a terminator
// (never a part of a UTF-8 character), returns the bytes copied; 0 when
// there is no such string or no room.
int LoadString(HMODULE module, std::uint32_t id, char* buffer, int size);

}  // namespace plat
