#include "wtlsc/prf.h"

#include "plat/entropy.h"
#include "vumo/hmac.h"

namespace wtlsc {

Bytes prf(View secret, std::string_view label, View seed, std::size_t length) {
  Vumo_hmacSha1 mac;
  Vumo_hmacSha1Key(&mac, secret.data(), secret.size());
  const auto* l = reinterpret_cast<const std::uint8_t*>(label.data());
  std::uint8_t a[VUMO_HMAC_SHA1_LENGTH];
  std::uint8_t block[VUMO_HMAC_SHA1_LENGTH];
  // A(1) = HMAC(label || seed).
  const Vumo_hmacPart first[] = {{l, label.size()}, {seed.data(), seed.size()}};
  Vumo_hmacSha1Parts(&mac, first, 2, a);
  Bytes out;
  out.reserve(length + VUMO_HMAC_SHA1_LENGTH);
  while (out.size() < length) {
    const Vumo_hmacPart parts[] = {{a, sizeof a}, {l, label.size()}, {seed.data(), seed.size()}};
    Vumo_hmacSha1Parts(&mac, parts, 3, block);
    out.insert(out.end(), block, block + sizeof block);
    const Vumo_hmacPart next{a, sizeof a};
    Vumo_hmacSha1Parts(&mac, &next, 1, a);
  }
  wipe(out.data() + length, out.size() - length);
  out.resize(length);
  wipe(a, sizeof a);
  wipe(block, sizeof block);
  Vumo_hmacSha1Wipe(&mac);
  return out;
}

void wipe(void* p, std::size_t n) { plat::secureWipe(p, n); }

}  // namespace wtlsc
