#pragma once
// What the DataTAC wizard panel and property page show and save: the user
// header and the network version of the interface section, read and written
// so that the driver (DTConfig) reads back what the page saved.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ZANConfig;

namespace dtui {

// The user header edit's limit, and the field the page keeps the stored
// text in: a longer stored text is shown cut to this, at a whole character.
inline constexpr std::size_t kUserHeaderChars = 64;
// The versions the combo box offers, in order.
inline constexpr const char* kVersions[] = {"4000", "5000", "6000"};

struct Settings {
  char userHeader[kUserHeaderChars * 4 + 1] = {};  // UTF-8, at most kUserHeaderChars characters, terminated
  std::uint32_t networkVersion = 0;                // 0: none stored
  std::uint16_t pmr = 0;
};

// The first `chars` characters (code points) of UTF-8 text.
std::string_view cutToChars(std::string_view text, std::size_t chars);

// Reads UserHeader, NetworkVersion and PMR of cfg's current section; a
// missing key leaves its default.
Settings load(ZANConfig& cfg);
// PMR of the section named by cfg's current section, read through an
// object of its own (the panel asks each time it is shown).
std::uint16_t readPmr(ZANConfig& cfg);

// The text the version combo box selects for a stored version.
std::string versionText(std::uint32_t version);

// Writes UserHeader (cut to kUserHeaderChars characters) and NetworkVersion
// as the decimal number the combo box's text holds; a combo box text that is
// no version leaves NetworkVersion as stored. Write failures are ignored, as
// the pages do.
void save(ZANConfig& cfg, std::string_view userHeader, std::string_view versionComboText);

}  // namespace dtui
