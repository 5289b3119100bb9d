// Feeds arbitrary bytes to the DER layer: every template the library uses,
// the indefinite-length walker, identifier texts and attribute lookups.
// Slots that a decode fills must lie inside the input, and whatever decodes
// must encode again to the same bytes through whole-element slots.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto_fuzz.h"
#include "vumo/der.h"
#include "vumo/oid.h"

namespace {

const char* const kTemplates[] = {
    "30(30(A0?:02[0]30:30[1+]30(X[3]X[4])30[2+]30[5+]A1?:A2?:A3?[6])30:03[7])",
    "30(02[0]30(06[1+]A0(04[2](30[7])))30(30(30(06[3+]X?:)04[4])04[5]02?[6+]))",
    "30(02[0]30(06[1+]30(06[2+]30(04[3]02[4+]))80[5]))",
    "30[3+](06[0+]A0[1]31?[2])*",
    "30(02[4]30(06[0]X[1+])04[2]A0?[3])",
    "30(30(06[0]X[1+])03(00*[2]))",
    "30(02[0]02[1]02[2]02[3]02[4]02[5]02[6]02[7]02[8])",
    "30@(X@[0]*[1])",
    "X[0+]",
};

void inside(const Vumo_slot& s, const std::uint8_t* data, std::size_t size) {
  if (s.data == nullptr) {
    check(s.length == -1 || s.length == 0);
    return;
  }
  check(s.length >= 0 && s.data >= data && s.data + s.length <= data + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto n = static_cast<std::int32_t>(size);
  for (const char* t : kTemplates) {
    Vumo_slot slots[10];
    std::memset(slots, 0, sizeof slots);
    std::int32_t r = Vumo_derDecode(t, data, n, slots);
    check(r == n || r == VUMO_E_MISMATCH);
    if (r == n) {
      for (const auto& s : slots) {
        inside(s, data, size);
      }
    }
  }
  // A definite element re-encodes to itself.
  Vumo_slot whole[1] = {};
  std::int32_t size0 = Vumo_derSize(data, n);
  if (size0 > 0 && Vumo_derDecode("X[0+]", data, size0, whole) == size0) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size0));
    check(Vumo_derEncode("X[0+]", out.data(), size0, whole) == 0);
    check(std::memcmp(out.data(), data, out.size()) == 0);
  }
  const std::uint8_t* p = data;
  std::vector<std::uint8_t> flat(size);
  std::int32_t m = Vumo_derIndefinite(flat.data(), &p, n);
  check(m <= n && p >= data && p <= data + size);
  char text[64];
  Vumo_slot oid{6, n, data, nullptr};
  std::int32_t t = Vumo_oidToText(&oid, text, sizeof text);
  check(t == VUMO_E_MISMATCH || (t >= 0 && std::strlen(text) < sizeof text));
  const std::uint8_t* found = nullptr;
  std::int32_t f = Vumo_derFindAttribute(data, n, vumo::oid::kFriendlyName, 0, &found);
  if (f >= 0) {
    check(found >= data && found + f <= data + size);
  }
  return 0;
}
