#pragma once
// The number a dial-up entry dials, as the change-settings dialog shows it
// before the dialing location translates it.
#include <cstddef>
#include <string>

namespace plat {
struct RasEntry;
}

namespace zandial {

// The dial string field's size, terminator included.
inline constexpr std::size_t kDialStringSize = 64;

struct EntryNumber {
  // Empty when the number does not fit the field.
  std::string dialString;
  // False when the entry dials its local number as it stands.
  bool useDialingRules = true;
};

// "+country (area) number", "+country number" without an area code (country
// 0 counts as 1), or the local number where the entry uses no codes. A
// number longer than the field is traced and left empty rather than cut to
// another number.
EntryNumber EntryDialString(const plat::RasEntry& entry);

}  // namespace zandial
