// The language resource library and the help file named after it.
#include <algorithm>
#include <array>
#include <cctype>

#include "../libservices.h"
#include "../libstate.h"
#include "plat/help.h"
#include "plat/locale.h"
#include "plat/registry.h"
#include "plat/winconst.h"
#include "zan/install.h"
#include "zan/libservices.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace zan::detail {

namespace {

// Only these codes become library suffixes, so a library name built from any source's value is
// always one of nine fixed names.
constexpr std::array<const char*, 9> kCodes = {"bp", "de", "en", "es", "fr", "jp", "kr", "sc", "tc"};

struct LocaleRow {
  const char* language;  // the first two letters, lower case
  const char* country;   // null: any country
  const char* code;
};
// Scanned in order and the first match wins; a null country takes any country and countries
// compare exactly, so "zh" with "TW" gives "tc" while "pt" with a country other than BR or BRA
// gives no code.
constexpr LocaleRow kLocaleRows[] = {
    {"ch", "CN", "sc"},  {"zh", "CN", "sc"},  {"ch", "CHN", "sc"}, {"zh", "CHN", "sc"}, {"ch", "TW", "tc"},
    {"zh", "TW", "tc"},  {"ch", "TWN", "tc"}, {"zh", "TWN", "tc"}, {"en", nullptr, "en"}, {"fr", nullptr, "fr"},
    {"de", nullptr, "de"}, {"ja", nullptr, "jp"}, {"jp", nullptr, "jp"}, {"ko", nullptr, "kr"},
    {"pt", "BR", "bp"},  {"pt", "BRA", "bp"}, {"es", nullptr, "es"},
};

// Each byte goes through unsigned char, so bytes above 0x7F reach tolower as non-negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::string> fromConfiguration() {
  ZANConfig config;
  config.SetSection("ZANDOR");
  // Room for nine characters and the terminator; size carries the buffer's size in.
  char value[10] = {};
  std::uint32_t size = sizeof value;
  if (config.GetString(u"DefaultLanguage", value, size) != ZANCFG_OK) return std::nullopt;
  return acceptedLanguageCode(lower(value));
}

std::optional<std::string> fromLocale() {
  const plat::LocaleNames names = plat::userLocaleNames();
  return languageOfLocale(names.language, names.country);
}

std::optional<std::string> fromRegistry() {
  plat::RegKey key;
  std::string value;
  if (plat::RegKey::open(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key) != plat::ERROR_SUCCESS ||
      key.getString("lang", value) != plat::ERROR_SUCCESS) {
    return std::nullopt;
  }
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  // Trims spaces and tabs at both ends, e.g. " fr\t" becomes "fr"; an all-blank value gives no
  // code.
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  return acceptedLanguageCode(lower(value));
}

// "<install>\zanmsg[_code].dll"; English is the library without a suffix.
std::string libraryName(const std::string& install, const std::string& suffix) {
  return install + "\\zanmsg" + (suffix.empty() ? "" : "_" + suffix) + ".dll";
}

}  // namespace

// An exact, case-sensitive match, so callers lower-case first: "FR" is refused and "fr" accepted.
std::optional<std::string> acceptedLanguageCode(std::string_view text) {
  for (const char* code : kCodes) {
    if (text == code) return std::string(code);
  }
  return std::nullopt;
}

std::optional<std::string> languageOfLocale(std::string_view language, std::string_view country) {
  // A language shorter than two characters is kept whole and matches no row.
  const std::string two = lower(language.substr(0, 2));
  for (const auto& row : kLocaleRows) {
    if (two == row.language && (row.country == nullptr || country == row.country)) return std::string(row.code);
  }
  return std::nullopt;
}

std::string resourceLanguageCode() {
  LibraryState& st = libraryState();
  std::lock_guard lock(st.moduleLock);
  return st.resourceCode;
}

}  // namespace zan::detail

plat::HMODULE GetResourceHandle() {
  using namespace zan::detail;
  LibraryState& st = libraryState();
  std::lock_guard lock(st.moduleLock);
  // Once a library is loaded it is returned on every later call without reading any source again.
  if (st.resourceLibrary) return st.resourceLibrary;
  std::string install;
  // Nothing is cached here, so a later call retries the whole search.
  if (!readInstallPath(install)) return nullptr;
  // Each source that names a language whose library loads wins; the names
  // are built from accepted codes only.
  for (auto source : {fromConfiguration, fromLocale, fromRegistry}) {
    const auto code = source();
    if (!code) continue;
    // English loads the library without a suffix and records an empty code, the same as the
    // fallback below.
    const std::string suffix = *code == "en" ? "" : *code;
    if (plat::HMODULE h = plat::loadLibrary(libraryName(install, suffix))) {
      st.resourceLibrary = h;
      st.resourceCode = suffix;
      return h;
    }
  }
  // When no source gave a loadable library the English one is tried; if that fails too, null is
  // stored and the next call searches again.
  st.resourceLibrary = plat::loadLibrary(libraryName(install, ""));
  st.resourceCode.clear();
  return st.resourceLibrary;
}

void ZanHelp(plat::HWND owner, ZANHELP_COMPONENT component, ZANHELP_COMMAND command, unsigned long data) {
  std::uint32_t helpCommand = 0;
  unsigned long helpData = data;
  switch (command) {
    case ZANHELP_CONTEXT:
      helpCommand = plat::HELP_CONTEXT;
      // A context command with no data uses the component value as the context number.
      if (data == 0) helpData = component;
      break;
    case ZANHELP_QUIT:
      helpCommand = plat::HELP_QUIT;
      break;
    case ZANHELP_CONTENTS:
      helpCommand = plat::HELP_FINDER;
      break;
    case ZANHELP_CONTEXTPOPUP:
      helpCommand = plat::HELP_CONTEXTPOPUP;
      if (data == 0) helpData = component;
      break;
    // Any other command returns without calling help.
    default:
      return;
  }
  std::string file;
  // Without an install path the file has no folder at all, rather than one
  // at the root of the file system.
  if (zan::detail::readInstallPath(file) && file.back() != '\\' && file.back() != '/') file += '\\';
  const std::string code = zan::detail::resourceLanguageCode();
  // E.g. code "de" gives "<install>\zan_de.hlp", and an empty code gives "<install>\zan.hlp".
  file += "zan" + (code.empty() ? "" : "_" + code) + ".hlp";
  CTrace trace("ZANUTILS");
  trace.TraceDetail(ZAN_LOCATION, "ZanHelp: %s command %u data %lu", file.c_str(), helpCommand, helpData);
  plat::winHelp(owner, file, helpCommand, helpData);
}
