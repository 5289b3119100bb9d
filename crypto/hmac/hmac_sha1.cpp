// HMAC-SHA-1 on the SHA-1 compression with precomputed pad states.
#include <algorithm>
#include <cstring>

#include "vumo/sha1/sha1.h"
#include "plat/entropy.h"
#include "vumo/errors.h"
#include "vumo/hmac.h"

namespace {

// The HMAC key block is one SHA-1 input block, so a short key is zero-padded to this size and a
// longer one is hashed first.
constexpr std::size_t kHmacBlock = vumo::Sha1::kBlock;

// XORs the key block with the pad byte and compresses that one block from the SHA-1 starting
// state, keeping only the five chaining words, so each later MAC starts from this point instead of
// hashing the key again.
void padState(std::uint32_t h[5], const std::uint8_t key[kHmacBlock], std::uint8_t pad) {
  std::uint8_t block[kHmacBlock];
  for (std::size_t i = 0; i < kHmacBlock; ++i) block[i] = key[i] ^ pad;
  vumo::Sha1::State s;
  vumo::Sha1::init(s);
  vumo::Sha1::compress(s.h, block, 1);
  std::memcpy(h, s.h, sizeof s.h);
  plat::secureWipe(block, sizeof block);
  plat::secureWipe(&s, sizeof s);
}

// Digests the parts after one block already in h, into out.
void digestAfterBlock(const std::uint32_t h[5], const Vumo_hmacPart* parts, std::size_t count, std::uint8_t* out) {
  vumo::Sha1::State s;
  std::memcpy(s.h, h, sizeof s.h);
  // The count starts at one block because the pad block is already folded into h; for the outer
  // pass the 20-byte inner digest brings the total to 84 bytes.
  s.count = kHmacBlock;
  std::uint8_t buffer[kHmacBlock];
  std::size_t buffered = 0;
  for (std::size_t p = 0; p < count; ++p) {
    const std::uint8_t* d = parts[p].data;
    std::size_t n = parts[p].length;
    // Bytes held back from an earlier part are topped up first; if this part still does not fill a
    // block, they stay held for the next part.
    if (buffered > 0) {
      const std::size_t take = std::min(n, kHmacBlock - buffered);
      std::memcpy(buffer + buffered, d, take);
      buffered += take;
      d += take;
      n -= take;
      if (buffered < kHmacBlock) continue;
      vumo::Sha1::compress(s.h, buffer, 1);
      s.count += kHmacBlock;
      buffered = 0;
    }
    // Whole blocks are compressed straight from the caller's data, and only the final partial
    // block is copied into the buffer.
    const std::size_t whole = n / kHmacBlock;
    if (whole > 0) {
      vumo::Sha1::compress(s.h, d, whole);
      s.count += whole * kHmacBlock;
      d += whole * kHmacBlock;
      n -= whole * kHmacBlock;
    }
    if (n > 0) {
      std::memcpy(buffer, d, n);
      buffered = n;
    }
  }
  // The held tail, between 0 and 63 bytes, and the running count complete the hash.
  vumo::MdEngine<vumo::Sha1>::finish(s, buffer, static_cast<std::uint32_t>(buffered), out);
  plat::secureWipe(buffer, sizeof buffer);
  plat::secureWipe(&s, sizeof s);
}

}  // namespace

std::int32_t Vumo_hmacSha1Key(Vumo_hmacSha1* mac, const std::uint8_t* key, std::size_t keyLength) {
  // A null key is accepted only with length zero, which gives an all-zero key block.
  if (mac == nullptr || (key == nullptr && keyLength > 0)) return VUMO_E_ARGUMENT;
  std::uint8_t k[kHmacBlock] = {};
  if (keyLength > kHmacBlock) {
    Vumo_sha1Digest(nullptr, key, static_cast<std::uint32_t>(keyLength), k);
  } else if (keyLength > 0) {
    std::memcpy(k, key, keyLength);
  }
  // The inner and outer states differ only in the pad byte, and both come from the same prepared
  // key block.
  padState(mac->inner, k, 0x36);
  padState(mac->outer, k, 0x5C);
  plat::secureWipe(k, sizeof k);
  return 0;
}

std::int32_t Vumo_hmacSha1Parts(const Vumo_hmacSha1* mac, const Vumo_hmacPart* parts, std::size_t count,
                                std::uint8_t* out) {
  if (mac == nullptr || out == nullptr || (parts == nullptr && count > 0)) return VUMO_E_ARGUMENT;
  // Every part is checked before any hashing starts, so a bad part leaves out untouched.
  for (std::size_t i = 0; i < count; ++i)
    if (parts[i].data == nullptr && parts[i].length > 0) return VUMO_E_ARGUMENT;
  std::uint8_t inner[VUMO_HMAC_SHA1_LENGTH];
  digestAfterBlock(mac->inner, parts, count, inner);
  const Vumo_hmacPart outer{inner, sizeof inner};
  digestAfterBlock(mac->outer, &outer, 1, out);
  plat::secureWipe(inner, sizeof inner);
  // Success returns the digest length, while the key setup returns 0.
  return VUMO_HMAC_SHA1_LENGTH;
}

std::int32_t Vumo_hmacSha1Once(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* data,
                               std::size_t length, std::uint8_t* out) {
  Vumo_hmacSha1 mac;
  std::int32_t rc = Vumo_hmacSha1Key(&mac, key, keyLength);
  if (rc == 0) {
    const Vumo_hmacPart part{data, length};
    rc = Vumo_hmacSha1Parts(&mac, &part, 1, out);
  }
  // The key state is wiped on the failure path as well.
  Vumo_hmacSha1Wipe(&mac);
  return rc;
}

void Vumo_hmacSha1Wipe(Vumo_hmacSha1* mac) {
  if (mac) plat::secureWipe(mac, sizeof *mac);
}
