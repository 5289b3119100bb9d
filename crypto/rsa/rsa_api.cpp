// Encryption, decryption, signing and verification over RSA key objects.
#include <vector>

#include "vumo/cipher/wipe.h"
#include "vumo/rsa/rsa_format.h"
#include "vumo/rsa/rsa_key.h"
#include "vumo/rsa.h"

namespace {

using vumo::rsa::Key;

// Only a cast; each exported function below checks the handle with isRsa or isPrivate before
// calling it.
Key& rsaKeyOf(void* key) { return *static_cast<Key*>(key); }

// Matches the RandomFn shape the padding encoders take. It draws from the generator of the context
// that owns the key, and fails with an argument error when that context has none.
std::int32_t randomFromOwner(void* key, std::uint8_t* out, std::int32_t length) {
  return vumo::rsa::ownerRandom(key, out, length);
}

// A k-byte scratch block, wiped when done.
struct Block {
  // Sized to k and zero-filled on construction; the destructor wipes it on every return path, so
  // padded or decrypted blocks do not stay in freed memory.
  std::vector<std::uint8_t> b;
  explicit Block(std::int32_t k) : b(static_cast<size_t>(k)) {}
  ~Block() { vumo::wipe(b.data(), b.size()); }
  std::uint8_t* data() { return b.data(); }
};

}  // namespace

// Raw operation on a k-byte input with no padding. If both the private and public bits are set,
// the private path wins. With neither set, the call fails. The iso flag lets the math choose
// between the result and n minus it.
std::int32_t Vumo_rsaCrypt(void* key, std::int32_t mode, const std::uint8_t* in, std::uint8_t* out) {
  if (!vumo::rsa::isRsa(key)) {
    return VUMO_E_TYPE;
  }
  if (in == nullptr || out == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  bool iso = (mode & VUMO_RSA_ISO9796) != 0;
  if ((mode & VUMO_RSA_PRIVATE) != 0) {
    if (!vumo::rsa::isPrivate(key)) {
      return VUMO_E_TYPE;
    }
    return vumo::rsa::privateOp(rsaKeyOf(key), in, out, iso);
  }
  if ((mode & VUMO_RSA_PUBLIC) != 0) {
    return vumo::rsa::publicOp(rsaKeyOf(key), in, out, iso);
  }
  return VUMO_E_ARGUMENT;
}

// With out null, it returns k, the output size the caller must supply. Otherwise it pads into a
// k-byte block with random bytes from the key's owning context, then applies the public exponent
// and returns k.
std::int32_t Vumo_rsaEncrypt(void* key, std::int32_t flags, void*, const std::uint8_t* data, std::int32_t length,
                             std::uint8_t* out) {
  if (!vumo::rsa::isRsa(key)) {
    return VUMO_E_TYPE;
  }
  if ((flags & ~vumo::rsafmt::kPadMask) != 0) {
    return VUMO_E_ARGUMENT;
  }
  const std::int32_t k = rsaKeyOf(key).k;
  if (out == nullptr) {
    return k;
  }
  Block block(k);
  std::int32_t rc = vumo::rsafmt::encryptionBlock(flags, data, length, block.data(), k, randomFromOwner, key);
  if (rc < 0) {
    return rc;
  }
  return vumo::rsa::publicOp(rsaKeyOf(key), block.data(), out, false);
}

// Needs a private key and an input of exactly k bytes. Flags 0 means no padding: the leading zero
// bytes of the result are dropped. The return value is the length of the recovered message.
std::int32_t Vumo_rsaDecrypt(void* key, std::int32_t flags, void*, const std::uint8_t* in, std::int32_t length,
                             std::uint8_t* out) {
  if (!vumo::rsa::isPrivate(key)) {
    return VUMO_E_TYPE;
  }
  const std::int32_t k = rsaKeyOf(key).k;
  if (out == nullptr) {
    return k;
  }
  if (length != k) {
    return VUMO_E_DATA_LONG;
  }
  if (flags != vumo::rsafmt::kPadPkcs1 && flags != vumo::rsafmt::kPadOaep && flags != 0) {
    return VUMO_E_ARGUMENT;
  }
  Block block(k);
  std::int32_t rc = vumo::rsa::privateOp(rsaKeyOf(key), in, block.data(), false);
  if (rc < 0) {
    return rc;
  }
  return vumo::rsafmt::openDecryptedBlock(flags, block.data(), k, out);
}

// modBits comes from n, not from k, so PSS and ISO 9796 can size their encoding to the real bit
// length of the modulus.
std::int32_t Vumo_rsaSign(void* key, std::int32_t flags, void*, const std::uint8_t* data, std::int32_t length,
                          std::uint8_t* out) {
  if (!vumo::rsa::isPrivate(key)) {
    return VUMO_E_TYPE;
  }
  Key& rsa = rsaKeyOf(key);
  if (out == nullptr) {
    return rsa.k;
  }
  Block block(rsa.k);
  std::int32_t modBits = Vumo_bnBitLength(rsa.n(), rsa.nWords);
  std::int32_t rc = vumo::rsafmt::signatureBlock(flags, data, length, block.data(), rsa.k, modBits,
                                                 randomFromOwner, key);
  if (rc < 0) {
    return rc;
  }
  // Only the padding bits decide the ISO path, so digest and hash-first bits in flags do not
  // change it.
  return vumo::rsa::privateOp(rsa, block.data(), out, (flags & vumo::rsafmt::kPadMask) == vumo::rsafmt::kPadIso9796);
}

// Returns 1 for a valid signature, 0 for an invalid one, and a negative code for errors. A null or
// wrongly sized signature counts as invalid, not as an error.
std::int32_t Vumo_rsaVerify(void* key, std::int32_t flags, void*, const std::uint8_t* data, std::int32_t length,
                            const std::uint8_t* signature, std::int32_t signatureLength) {
  if (!vumo::rsa::isRsa(key)) {
    return VUMO_E_TYPE;
  }
  Key& rsa = rsaKeyOf(key);
  if (signature == nullptr || signatureLength != rsa.k) {
    return 0;
  }
  Block block(rsa.k);
  // The same ISO flag used when signing makes publicOp undo the n minus result choice that
  // privateOp made.
  bool iso = (flags & vumo::rsafmt::kPadMask) == vumo::rsafmt::kPadIso9796;
  std::int32_t rc = vumo::rsa::publicOp(rsa, signature, block.data(), iso);
  if (rc == VUMO_E_DATA_LONG) {
    return 0;  // a signature not below n is simply invalid
  }
  if (rc < 0) {
    return rc;
  }
  std::int32_t modBits = Vumo_bnBitLength(rsa.n(), rsa.nWords);
  return vumo::rsafmt::checkSignatureBlock(flags, data, length, block.data(), rsa.k, modBits);
}
