#pragma once
// The message table: the text of each event code, with %1 to %9 standing
// for the inserts. The caller's insert format ("%d%s", ...) gives each
// insert's type: every conversion starts the next insert.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace zantrace {

// The code's text, or null when the table does not know it.
const char* messageText(std::uint32_t code);

// Splits the arguments into insert texts by the conversions of format
// (null: no inserts). %n is refused, as a trace must never write memory.
std::vector<std::string> formatInserts(const char* format, va_list args);

// The code's text with its inserts filled in; an unknown code shows as
// "Event 0x<code>" followed by its inserts.
std::string formatMessage(std::uint32_t code, const char* format, va_list args);

}  // namespace zantrace
