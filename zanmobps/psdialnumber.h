#pragma once
// The number to dial as the dial-up pages show it: country code, area code
// and number, written as "+c (a) n" ("+c n" without an area code). Pure
// functions, so the pages and their tests share one reading.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dialup {

// Edit limits of the number fields; the stored text is read whole.
constexpr std::size_t kCountryChars = 5;
constexpr std::size_t kAreaChars = 5;
constexpr std::size_t kNumberChars = 50;
// What the driver reads of "DialString".
constexpr std::size_t kDialStringChars = 254;

struct DialNumber {
  std::string country;
  std::string area;
  std::string number;
  bool operator==(const DialNumber&) const = default;
};

std::string composeDialString(const DialNumber& n);

// Splits a stored text that begins with "+": the country code runs to the
// first blank; an area code is what stands in "(...)" after it; the number
// is all the rest, blanks trimmed at both ends (never cut at an inner blank).
// Nothing for a text without "+", or with an unclosed "(".
std::optional<DialNumber> parseDialString(std::string_view text);

// The text to store when the page saves: the stored text itself when the
// fields still say what it says (so its spacing survives), else the fields
// composed anew.
std::string dialStringToSave(const std::string& stored, const DialNumber& fields);

// Digits in a text; the driver counts only these against a field's width.
std::size_t digitCount(std::string_view text);

// The personal number fields as the driver reads them: country at most 3
// digits, area 5, number 12 (separators allowed).
bool localNumberFits(std::string_view country, std::string_view area, std::string_view number);

}  // namespace dialup
