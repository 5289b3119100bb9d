/*
 * Converts DSA signatures between the 40-byte r || s form and a DER SEQUENCE of two INTEGERs.
 * integer() strips leading zero bytes, keeps at least one byte, and prepends a zero when the top
 * bit is set. derSignature wraps both values with one-byte lengths, and rawSignature reverses
 * this, right-aligning each value in its 20-byte half.
 */
#include "der_build.h"

namespace vtest {
namespace {

Bytes integer(const uint8_t* v, size_t n) {
  size_t i = 0;
  while (i + 1 < n && v[i] == 0) ++i;
  Bytes out{0x02};
  bool pad = (v[i] & 0x80) != 0;
  out.push_back(static_cast<uint8_t>(n - i + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), v + i, v + n);
  return out;
}

}  // namespace

Bytes derSignature(const uint8_t* r, const uint8_t* s) {
  Bytes a = integer(r, 20), b = integer(s, 20);
  Bytes out{0x30, static_cast<uint8_t>(a.size() + b.size())};
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes rawSignature(const Bytes& der) {
  Bytes out(40, 0);
  if (der.size() < 2 || der[0] != 0x30) return {};
  size_t at = 2;
  for (int i = 0; i < 2; ++i) {
    if (at + 2 > der.size() || der[at] != 0x02) return {};
    size_t len = der[at + 1];
    at += 2;
    if (at + len > der.size()) return {};
    size_t skip = 0;
    while (len - skip > 20 && der[at + skip] == 0) ++skip;
    if (len - skip > 20) return {};
    std::copy(der.begin() + static_cast<long>(at + skip), der.begin() + static_cast<long>(at + len),
              out.begin() + static_cast<long>(20 * i + 20 - (len - skip)));
    at += len;
  }
  return out;
}

std::string genconfInt(const Bytes& v) { return "0x" + hex(v); }

}  // namespace vtest
