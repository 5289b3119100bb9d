/*
 * Loads and saves the wizard page's UserHeader, NetworkVersion and PMR keys of a ZANConfig
 * section. load reads them through readText, and save writes them back. Both cut the header with
 * cutToChars, so a long stored header is shown and saved cut at a whole UTF-8 character.
 */
#include "dtuisettings.h"

#include <cstring>
#include <vector>

#include "dtconfig.h"
#include "zan/zanconfig.h"

namespace dtui {

// Each pass takes one lead byte, then skips the continuation bytes (10xxxxxx) after it. For
// example, "aé" with chars 1 stops after "a", at i = 1. chars 0 gives an empty view, and text
// shorter than chars comes back whole.
std::string_view cutToChars(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size(); ++n) {
    if (n == chars) break;
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

namespace {

// The whole stored text of a key; false when it is missing.
bool readText(ZANConfig& cfg, const char16_t* key, std::string& out) {
  std::uint32_t size = 256;
  std::vector<char> buffer(size);
  int r = cfg.GetString(key, buffer.data(), size);
  // size comes back as the length the key needs, so a too-small answer gets exactly one retry with
  // that room; any other failure returns false.
  if (r == ZANCFG_BUFFER_TOO_SMALL && size > buffer.size()) {
    buffer.resize(size);
    r = cfg.GetString(key, buffer.data(), size);
  }
  if (r != ZANCFG_OK) return false;
  // Forces a terminator so data() is a C string even when the stored text filled the buffer.
  buffer.back() = '\0';
  out = buffer.data();
  return true;
}

}  // namespace

Settings load(ZANConfig& cfg) {
  Settings s;
  std::string header;
  if (readText(cfg, u"UserHeader", header)) {
    const std::string_view kept = cutToChars(header, kUserHeaderChars);
    std::memcpy(s.userHeader, kept.data(), kept.size());
    s.userHeader[kept.size()] = '\0';
  }
  std::string version;
  if (readText(cfg, u"NetworkVersion", version)) s.networkVersion = DTConfig::NetworkVersionNumber(version);
  std::uint16_t pmr = 0;
  if (cfg.GetValue(u"PMR", pmr) == ZANCFG_OK) s.pmr = pmr;
  return s;
}

// The section name is copied out of cfg and opened on a fresh ZANConfig; a failed name lookup or a
// missing key both give 0.
std::uint16_t readPmr(ZANConfig& cfg) {
  char16_t section[128] = {};
  if (cfg.GetCurrentSectionName(section, 128) != ZANCFG_OK) return 0;
  ZANConfig own;
  own.SetSection(section);
  std::uint16_t pmr = 0;
  return own.GetValue(u"PMR", pmr) == ZANCFG_OK ? pmr : 0;
}

// 0 means nothing stored and selects "4000".
std::string versionText(std::uint32_t version) { return std::to_string(version == 0 ? 4000u : version); }

void save(ZANConfig& cfg, std::string_view userHeader, std::string_view versionComboText) {
  const std::string header(cutToChars(userHeader, kUserHeaderChars));
  cfg.SetString(u"UserHeader", header.c_str());
  const std::uint32_t version = DTConfig::NetworkVersionNumber(versionComboText);
  // Only what DTConfig reads back as the same number is written.
  if (version != 0 && versionComboText.size() <= 5) cfg.SetValue(u"NetworkVersion", version);
}

}  // namespace dtui
