#pragma once
// What the module's opaque handles are. Every one is registered while it is
// valid; the registry record says which of the three it is.
#include <cstdint>

#include "kptcrypto.h"
#include "vumo/digest.h"

struct eCryptoDigestContext {
  Vumo_digest digest;
  bool finished;
};

struct eCryptoKey {
  // Cipher key objects made from the key's first bytes on first use.
  void* des;
  void* tdes;
  void* aes128;
  void* aes192;
  void* aes256;
  std::uint8_t* bytes;  // owned, wiped when freed
  std::uint32_t length;
  std::uint32_t flags;
};

struct eCryptoKeyPair {
  void* key;  // a DSA key object of the crypto library
  std::uint32_t flags;
};

namespace kpt {

constexpr std::uint32_t kKeyEncryptionOnly = 1;
constexpr std::uint32_t kPairPublic = 1;
constexpr std::uint32_t kPairPrivate = 2;

enum class Kind : std::uint32_t { Digest = 1, Key = 2, Pair = 3 };

}  // namespace kpt
