// The serial provider's reader of a modem's output: bytes cut into result
// lines, each classified, and the dial-string check, on anything a modem or
// a settings file might hand over.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/hayes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plat::hayes::LineReader reader;
  std::vector<std::string> lines;
  // Two chunks, split where the first byte says, as reads of a device come.
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  reader.feed(data, cut, lines);
  reader.feed(data + cut, size - cut, lines);
  for (const auto& l : lines) {
    if (l.empty() || l.size() > plat::hayes::LineReader::kMaxLine) __builtin_trap();
    plat::DWORD rate = 0;
    plat::hayes::disconnectMode(plat::hayes::classify(l, &rate));
  }
  std::string out;
  if (plat::hayes::dialable(std::string(reinterpret_cast<const char*>(data), size), out)) {
    for (char c : out) {
      if (c == '\r' || c == '\n') __builtin_trap();
    }
  }
  return 0;
}
