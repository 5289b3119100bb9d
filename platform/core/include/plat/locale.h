#pragma once
// The user's language and country in the abbreviated forms the system
// compares against: a three-letter language name (two letters of the
// language and one of its variant: "ENU", "PTB", "CHT") and a three-letter
// country name ("USA", "BRA", "TWN"). They come from the locale environment
// (LC_ALL, then LC_MESSAGES, then LANG; "ll_CC[.codeset][@modifier]") by
// the table in locale.cpp, the one place that knows it.
#include <optional>
#include <string>
#include <string_view>

namespace plat {

struct LocaleNames {
  std::string language;  // empty when the locale is unknown (or C/POSIX)
  std::string country;   // empty when the locale names none we know
  bool operator==(const LocaleNames&) const = default;
};

// The names for one POSIX locale name.
LocaleNames localeNamesOf(std::string_view posixLocale);
// The user's, from the environment or the override.
LocaleNames userLocaleNames();
// Tests set what userLocaleNames returns; nullopt returns to the environment.
void setUserLocaleOverride(std::optional<LocaleNames> names);

}  // namespace plat
