// User header texts from the configuration: the conversion never reads
// outside the text and never yields a header that would not fit the
// packet's headroom.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dtconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> out;
  if (DTConfig::ParseUserHeader(text, out) && out.size() > DTConfig::kMaxUserHeader) std::abort();
  return 0;
}
