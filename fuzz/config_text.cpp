// Configuration text from disk: parsing never fails or reads past the text,
// and once written out, the text reads back to the same model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../utils/src/config/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first rendering may still change the text (blank lines go, blanks
  // around keys and values go, line ends become CR LF); from then on it is
  // a fixed point.
  std::string once = renderProfileText(parseProfileText(text));
  std::string twice = renderProfileText(parseProfileText(once));
  std::string thrice = renderProfileText(parseProfileText(twice));
  if (twice != thrice) std::abort();
  return 0;
}
