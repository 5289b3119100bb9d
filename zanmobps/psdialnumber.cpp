/*
 * Reads and writes the "+c (a) n" dial text and counts digits against the number fields' limits.
 * parseDialString undoes composeDialString. dialStringToSave compares the parsed stored text with
 * the fields, so a number that has not changed keeps its stored spacing.
 */
#include "psdialnumber.h"

namespace dialup {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string composeDialString(const DialNumber& n) {
  if (!n.area.empty()) return "+" + n.country + " (" + n.area + ") " + n.number;
  return "+" + n.country + " " + n.number;
}

// Example: "+49 (30) 123 456" gives country 49, area 30 and number "123 456". "+49" alone gives an
// empty area and number. "+49 (30" gives nothing.
std::optional<DialNumber> parseDialString(std::string_view text) {
  if (text.empty() || text.front() != '+') return std::nullopt;
  text.remove_prefix(1);
  DialNumber out;
  const std::size_t blank = text.find_first_of(" \t");
  out.country = std::string(text.substr(0, blank));
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : trim(text.substr(blank));
  if (!rest.empty() && rest.front() == '(') {
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    out.area = std::string(trim(rest.substr(1, close - 1)));
    rest = rest.substr(close + 1);
  }
  out.number = std::string(trim(rest));
  return out;
}

// Example: stored "+49  (30)  123" parses to the same fields as "+49 (30) 123", so it is kept as
// stored. A stored text that does not parse is always replaced.
std::string dialStringToSave(const std::string& stored, const DialNumber& fields) {
  const auto read = parseDialString(stored);
  if (read && *read == fields) return stored;
  return composeDialString(fields);
}

std::size_t digitCount(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (c >= '0' && c <= '9');
  return n;
}

bool localNumberFits(std::string_view country, std::string_view area, std::string_view number) {
  return digitCount(country) <= 3 && digitCount(area) <= 5 && digitCount(number) <= 12;
}

}  // namespace dialup
