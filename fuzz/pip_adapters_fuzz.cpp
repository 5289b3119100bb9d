// The adapter list a core sends the private-IP driver: any bytes, any
// claimed size; an accepted list's names are read as text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "adapterlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // The first four bytes are the size the message claims; the buffer holds
  // only what follows, so a claim beyond it shows up as a short record.
  std::int32_t claimed;
  std::memcpy(&claimed, data, 4);
  std::vector<unsigned char> body(data + 4, data + size);
  const std::int32_t real = static_cast<std::int32_t>(body.size());
  AdapterList list;
  std::string why;
  if (privateip::readAdapterList(body.data(), claimed < real ? claimed : real, list, &why)) {
    for (std::uint32_t i = 0; i < list.count; ++i) (void)privateip::adapterName(list, i);
  }
  return 0;
}
