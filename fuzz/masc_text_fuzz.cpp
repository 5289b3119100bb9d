// The modem's texts the driver reads: status answers, delivery reports and
// link parameters never read past their terminator and keep their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "masc_upr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 600) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* t = text.c_str();  // stops at the first NUL, as a frame's text does

  const auto a = masc::parseStatusAnswer(t);
  if (a.letter == 'H' && a.a > 10) std::abort();
  if (a.letter == 'Q' && a.text.size() > 7) std::abort();
  if (a.letter == 'Z' && a.text.size() > 20) std::abort();
  if (a.letter == 'P' && a.a > 0xFFFFFF) std::abort();

  const auto r = masc::parseDeliveryReport(t);
  if (r.ok && (r.item > 10 || r.code > 0xFF)) std::abort();

  for (int version : {1, 3}) {
    for (int mode = 0; mode < 3; ++mode) {
      const auto p = masc::parseInitParams(version, t, mode, 9600);
      if (p.ok && (p.lineMode < 0 || p.lineMode > 2 || p.intraMargin > 2550 || p.gap > 655350)) std::abort();
    }
  }
  (void)masc::signalPercent(size);
  return 0;
}
