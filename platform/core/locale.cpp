/*
 * Maps a POSIX locale string to abbreviated language and country names through two fixed tables.
 * userLocaleNames first takes the process-wide override, read under a mutex, and otherwise reads
 * the first non-empty locale variable.
 */
#include "plat/locale.h"

#include <cstdlib>
#include <mutex>

namespace plat {

namespace {

// Language (and, where the variant depends on it, country) to the
// abbreviated language name. A row with an empty country is the language's
// default.
struct LanguageRow {
  const char* language;
  const char* country;
  const char* abbrev;
};
// Within one language, rows that name a country come before the default row, because the first
// matching row wins: "en_CA" stops at ENC, while "en_IE" passes over three country rows to ENU.
constexpr LanguageRow kLanguages[] = {
    {"en", "GB", "ENG"}, {"en", "CA", "ENC"}, {"en", "AU", "ENA"}, {"en", "", "ENU"},
    {"fr", "CA", "FRC"}, {"fr", "BE", "FRB"}, {"fr", "CH", "FRS"}, {"fr", "", "FRA"},
    {"de", "AT", "DEA"}, {"de", "CH", "DES"}, {"de", "", "DEU"},
    {"es", "MX", "ESM"}, {"es", "", "ESN"},
    {"pt", "BR", "PTB"}, {"pt", "", "PTG"},
    {"it", "", "ITA"},   {"nl", "", "NLD"},   {"sv", "", "SVE"},   {"ja", "", "JPN"},
    {"ko", "", "KOR"},
    {"zh", "TW", "CHT"}, {"zh", "HK", "ZHH"}, {"zh", "SG", "ZHI"}, {"zh", "", "CHS"},
};

struct CountryRow {
  const char* iso2;
  const char* abbrev;
};
constexpr CountryRow kCountries[] = {
    {"US", "USA"}, {"GB", "GBR"}, {"CA", "CAN"}, {"AU", "AUS"}, {"FR", "FRA"}, {"BE", "BEL"}, {"CH", "CHE"},
    {"DE", "DEU"}, {"AT", "AUT"}, {"ES", "ESP"}, {"MX", "MEX"}, {"BR", "BRA"}, {"PT", "PRT"}, {"IT", "ITA"},
    {"NL", "NLD"}, {"SE", "SWE"}, {"JP", "JPN"}, {"KR", "KOR"}, {"CN", "CHN"}, {"TW", "TWN"}, {"HK", "HKG"},
    {"SG", "SGP"},
};

std::mutex g_localeLock;
// Set or cleared only by setUserLocaleOverride, and always read and written under g_localeLock.
std::optional<LocaleNames> g_override;

}  // namespace

LocaleNames localeNamesOf(std::string_view posix) {
  // Strip the codeset and modifier: "pt_BR.UTF-8@euro" is "pt_BR".
  posix = posix.substr(0, posix.find_first_of(".@"));
  const std::string_view language = posix.substr(0, posix.find('_'));
  const std::string_view country =
      posix.find('_') == std::string_view::npos ? std::string_view() : posix.substr(posix.find('_') + 1);
  LocaleNames out;
  for (const auto& row : kLanguages) {
    if (language != row.language) continue;
    if (row.country[0] != '\0' && country != row.country) continue;
    out.language = row.abbrev;
    break;
  }
  // An unknown language gives empty names for both fields, even when its country is listed:
  // "xx_US" yields nothing.
  if (out.language.empty()) return {};
  // A country missing from this table leaves the country name empty but keeps the language:
  // "fr_LU" gives FRA and no country.
  for (const auto& row : kCountries) {
    if (country == row.iso2) out.country = row.abbrev;
  }
  return out;
}

LocaleNames userLocaleNames() {
  {
    std::lock_guard<std::mutex> g(g_localeLock);
    if (g_override) return *g_override;
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // The first variable that is set decides, even when it maps to nothing: LC_ALL=C yields empty
    // names without trying LANG.
    if (v != nullptr && v[0] != '\0') return localeNamesOf(v);
  }
  return {};
}

void setUserLocaleOverride(std::optional<LocaleNames> names) {
  std::lock_guard<std::mutex> g(g_localeLock);
  g_override = std::move(names);
}

}  // namespace plat
