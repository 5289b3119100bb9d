// Finding an attribute by its identifier in a list of attributes.
#include <cstring>

#include "vumo/der.h"

// The attribute whose type equals oid (a whole tag-length-value item) is found. A negative index
// returns the whole attribute; otherwise the index-th value from its set is returned. On success
// out is set and the size is returned, with -1 when index is past the last value and -2 on bad
// input, bad encoding or no match.
std::int32_t Vumo_derFindAttribute(const std::uint8_t* list, std::int32_t length, const std::uint8_t* oid,
                                   std::int32_t index, const std::uint8_t** out) {
  if (list == nullptr || length < 0 || oid == nullptr || out == nullptr) {
    return -2;
  }
  // oid must use a short-form length, so its full size is that length byte plus 2.
  std::int32_t oidSize = 2 + oid[1];
  const std::uint8_t* p = list;
  const std::uint8_t* end = list + length;
  while (p < end) {
    Vumo_slot s[3] = {};
    std::int32_t size = Vumo_derSize(p, static_cast<std::int32_t>(end - p));
    // Slot 0 takes the whole type identifier and slot 1 the contents of the value set.
    if (size < 0 || Vumo_derDecode("30(06[0+]31(*[1]))", p, size, s) < 0) {
      return -2;
    }
    if (s[0].length == oidSize && std::memcmp(s[0].data, oid, static_cast<std::size_t>(oidSize)) == 0) {
      if (index < 0) {
        *out = p;
        return size;
      }
      const std::uint8_t* v = s[1].data;
      const std::uint8_t* vend = v + s[1].length;
      for (std::int32_t i = 0; v < vend; ++i) {
        std::int32_t vsize = Vumo_derSize(v, static_cast<std::int32_t>(vend - v));
        if (vsize < 0) {
          return -2;
        }
        if (i == index) {
          *out = v;
          return vsize;
        }
        v += vsize;
      }
      return -1;
    }
    p += size;
  }
  return -2;
}
