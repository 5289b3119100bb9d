/*
 * Turns up to 32 bytes of text into 64 hex digits and back, using a key read from the product's
 * registry key or a built-in fallback. Encrypting zero-pads the text to 32 bytes, adds i times the
 * multiplier to byte i, XORs byte 0 with start and each later byte with the scrambled byte before
 * it. Decrypting undoes the XOR chain first, then the shift, and stops at the first zero byte.
 * Both sides must use the same key, so a changed registry value decodes earlier stored text
 * differently.
 */
#include "scramble.h"

#include "plat/registry.h"
#include "plat/winconst.h"
#include "zan/install.h"

namespace zancfg {
namespace {

constexpr ScrambleKey kBuiltIn{0x2B, 0xA5};

// Returns -1 for a non-hex character, so the caller can reject the whole text.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ScrambleKey scrambleKey() {
  ScrambleKey key = kBuiltIn;
  plat::RegKey product;
  if (plat::RegKey::open(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, product) != plat::ERROR_SUCCESS) return key;
  std::uint32_t v = 0;
  // Each setting overrides only its own half of the key, and only its low 8 bits are kept, so
  // 0x1FF gives 0xFF.
  if (product.getDword("ScrambleMultiplier", v) == plat::ERROR_SUCCESS) key.multiplier = static_cast<std::uint8_t>(v);
  if (product.getDword("ScrambleStart", v) == plat::ERROR_SUCCESS) key.start = static_cast<std::uint8_t>(v);
  return key;
}

std::string EncryptStringToHex(std::string_view clear, ScrambleKey key) {
  std::uint8_t b[kScrambledBytes] = {};
  for (std::size_t i = 0; i < kScrambledBytes && i < clear.size(); ++i) b[i] = static_cast<std::uint8_t>(clear[i]);
  for (std::size_t i = 0; i < kScrambledBytes; ++i) b[i] = static_cast<std::uint8_t>(b[i] + i * key.multiplier);
  b[0] ^= key.start;
  for (std::size_t i = 1; i < kScrambledBytes; ++i) b[i] ^= b[i - 1];
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * kScrambledBytes);
  for (std::uint8_t v : b) {
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

bool DecryptStringFromHex(std::string_view hex, std::string& clear, ScrambleKey key) {
  clear.clear();
  if (hex.empty()) return true;
  if (hex.size() != 2 * kScrambledBytes) return false;
  std::uint8_t c[kScrambledBytes];
  for (std::size_t i = 0; i < kScrambledBytes; ++i) {
    int hi = hexDigit(hex[2 * i]);
    int lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    c[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  for (std::size_t i = 0; i < kScrambledBytes; ++i) {
    std::uint8_t prev = i == 0 ? key.start : c[i - 1];
    // Byte i is recovered by XOR with cipher byte i-1 (start for byte 0), then subtracting i times
    // the multiplier modulo 256.
    auto b = static_cast<std::uint8_t>((c[i] ^ prev) - i * key.multiplier);
    if (b == 0) break;  // the padding ends the text
    clear += static_cast<char>(b);
  }
  return true;
}

}  // namespace zancfg
