/*
 * Checks a raw adapter-list record before copying it out, and turns one entry's UTF-16 name into
 * UTF-8 text. readAdapterList copies the bytes into a local record and assigns out only after
 * every check passes, so out is untouched on failure. adapterName reads only within the ten
 * entries and their 128 units.
 */
#include "adapterlist.h"

#include <cstring>

#include "plat/types.h"

namespace privateip {

bool readAdapterList(const unsigned char* data, std::int32_t size, AdapterList& out, std::string* why) {
  auto fail = [why](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  if (data == nullptr || size < static_cast<std::int32_t>(sizeof(AdapterList))) {
    return fail("short record: " + std::to_string(size) + " bytes");
  }
  AdapterList list;
  std::memcpy(&list, data, sizeof list);
  if (list.count > 10) return fail("count " + std::to_string(list.count));
  if (list.selected >= list.count) return fail("selected " + std::to_string(list.selected));
  for (std::uint32_t i = 0; i < list.count; ++i) {
    bool terminated = false;
    // Every unit of the fixed array is scanned; a zero anywhere in it is enough.
    for (char16_t c : list.names[i]) terminated = terminated || c == 0;
    if (!terminated) return fail("name " + std::to_string(i) + " unterminated");
  }
  out = list;
  return true;
}

std::string adapterName(const AdapterList& list, std::uint32_t index) {
  // An index past the ten entries gives an empty string.
  if (index >= 10) return {};
  std::size_t len = 0;
  while (len < 128 && list.names[index][len] != 0) ++len;
  std::string narrow = plat::utf16ToUtf8(std::u16string_view(list.names[index], len));
  if (narrow.size() > 255) narrow.resize(255);
  return narrow;
}

}  // namespace privateip
