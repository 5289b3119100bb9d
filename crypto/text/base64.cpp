// Base64 (RFC 2045 alphabet, '=' padding).
#include <cstring>

#include "vumo/text.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1, and the decoder skips those, so '=' padding, spaces
// and line breaks are ignored.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::int32_t Vumo_base64Encode(const std::uint8_t* in, std::int32_t length, char* out) {
  if (length <= 0 || in == nullptr) {
    return 0;
  }
  // Four characters for each started group of three bytes: 4 bytes give 4 * 2 = 8. A null out asks
  // only for this size.
  std::int32_t size = 4 * ((length + 2) / 3);
  if (out == nullptr) {
    return size;
  }
  char* o = out;
  std::int32_t i = 0;
  for (; i + 3 <= length; i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two leftover bytes give three characters and
  // "=".
  if (i < length) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (i + 1 < length) {
      v |= std::uint32_t{in[i + 1]} << 8;
    }
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return size;
}

std::int32_t Vumo_base64Decode(const char* in, std::int32_t length, std::uint8_t* out) {
  if (in == nullptr) {
    return 0;
  }
  if (length < 0) {
    length = static_cast<std::int32_t>(std::strlen(in));
  }
  // Without out, the size comes from the length alone minus trailing '=': 8 characters ending "=="
  // give 6 - 2 = 4. Skipped characters are counted too, and input under four characters gives 0.
  if (out == nullptr) {
    if (length < 4) {
      return 0;
    }
    auto bound = static_cast<std::int32_t>((static_cast<std::int64_t>(length) + 3) / 4 * 3);
    if (in[length - 1] == '=') --bound;
    if (in[length - 2] == '=') --bound;
    return bound;
  }
  std::uint32_t acc = 0;
  std::int32_t bits = 0;
  std::int32_t written = 0;
  for (std::int32_t i = 0; i < length; ++i) {
    int v = sextet(static_cast<unsigned char>(in[i]));
    if (v < 0) {
      continue;
    }
    // Bits gather six at a time, and a byte is written whenever eight are held. Fewer than eight
    // bits left at the end are dropped.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<std::uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  return written;
}
