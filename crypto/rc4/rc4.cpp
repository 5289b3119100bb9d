/*
 * Implements RC4: `setKey` builds the 256-byte permutation from the key, and `crypt` XORs input
 * with the key stream. `crypt` keeps `i` and `j` in the state, so successive calls continue one
 * stream.
 */
#include "vumo/rc4/rc4.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word-wise XOR assumes little-endian order");

namespace vumo::rc4 {

// An empty or null key returns false before the state is touched.
bool setKey(State& st, const uint8_t* key, size_t keyLen) {
  if (keyLen == 0 || key == nullptr) {
    return false;
  }
  for (int k = 0; k < 256; ++k) {
    st.s[k] = static_cast<uint8_t>(k);
  }
  uint8_t j = 0;
  size_t pos = 0;
  for (int k = 0; k < 256; ++k) {
    uint8_t t = st.s[k];
    j = static_cast<uint8_t>(j + t + key[pos]);
    // Key bytes are reused cyclically; a 5-byte key wraps `pos` after every fifth step.
    if (++pos == keyLen) {
      pos = 0;
    }
    st.s[k] = st.s[j];
    st.s[j] = t;
  }
  st.i = 0;
  st.j = 0;
  return true;
}

void crypt(State& st, const uint8_t* in, uint8_t* out, size_t len) {
  uint8_t* s = st.s;
  uint32_t i = st.i, j = st.j;
  // Each call yields one key-stream byte, widened to 64 bits so the shifts up to 56 below do not
  // overflow.
  auto next = [&]() -> uint64_t {
    i = (i + 1) & 0xff;
    uint32_t a = s[i];
    j = (j + a) & 0xff;
    uint32_t b = s[j];
    s[i] = static_cast<uint8_t>(b);
    s[j] = static_cast<uint8_t>(a);
    return s[(a + b) & 0xff];
  };
  size_t n = 0;
  // Eight key-stream bytes gathered into one word per XOR.
  for (; n + 8 <= len; n += 8) {
    uint64_t k = next();
    k |= next() << 8;
    k |= next() << 16;
    k |= next() << 24;
    k |= next() << 32;
    k |= next() << 40;
    k |= next() << 48;
    k |= next() << 56;
    uint64_t v;
    std::memcpy(&v, in + n, 8);
    v ^= k;  // little-endian order: byte n gets the first key-stream byte
    std::memcpy(out + n, &v, 8);
  }
  // The tail of fewer than 8 bytes is done byte by byte; each word is read before it is written,
  // so `in` and `out` may be the same buffer.
  for (; n < len; ++n) {
    out[n] = static_cast<uint8_t>(in[n] ^ next());
  }
  // The indices are stored back so the next call resumes where this one stopped.
  st.i = static_cast<uint8_t>(i);
  st.j = static_cast<uint8_t>(j);
}

}  // namespace vumo::rc4
