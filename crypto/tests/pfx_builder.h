#pragma once
// Builds PKCS#12 files for the cases OpenSSL's command line cannot make (bags
// in any order, secret bags, two keys, iteration counts beyond the cap): the
// bags are assembled here, unencrypted, and the MAC is made by OpenSSL's key
// derivation and HMAC.
#include <string>
#include <vector>

#include "test_bytes.h"
#include "vumo/der.h"

namespace vtest {

// The BMPString password form: big-endian UCS-2 with two zero bytes.
Bytes bmp(const std::string& ascii);

// The key derivation by `openssl kdf ... PKCS12KDF`, as hex.
std::string opensslKdf(const Bytes& password, const Bytes& salt, int iterations, int id, int length);

// HMAC-SHA-1 by `openssl mac`.
Bytes opensslHmacSha1(const std::string& hexKey, const Bytes& data);

Bytes derEncode(const char* templ, const Vumo_slot* slots);
inline Vumo_slot slotOf(const Bytes& b, Vumo_derWriter writer = nullptr) {
  return Vumo_slot{0, static_cast<std::int32_t>(b.size()), b.data(), writer};
}
inline Vumo_slot itemSlot(const std::uint8_t* item) { return Vumo_slot{0, 2 + item[1], item, nullptr}; }

Bytes certBag(const Bytes& certDer);
Bytes keyBag(const Bytes& pkcs8);
// A secret bag whose value is an OCTET STRING of the bytes.
Bytes secretBag(const Bytes& typeOidContent, const Bytes& value);
// A data ContentInfo holding a SafeContents of the bags.
Bytes dataContent(const std::vector<Bytes>& bags);

// A PFX around the ContentInfos, the MAC made by OpenSSL with one iteration
// and `macCount` written as the count.
Bytes makePfx(const std::vector<Bytes>& contentInfos, const Bytes& macCount, const std::string& password);

}  // namespace vtest
