/*
 * Builds and checks the k-byte blocks that the RSA operations act on, and unpacks decrypted
 * blocks. The flags carry the padding kind in the kPadMask bits and a digest id in the kDigestMask
 * bits, and kHashFirst asks for the data to be digested first. Signing and verifying dispatch to
 * PKCS#1 type 1, PSS, ISO 9796 or no padding. Encryption dispatches to PKCS#1 type 2, OAEP or no
 * padding. The rsapad encoders and decoders do the scheme work; this file checks lengths and flags
 * and handles the unpadded case itself, as data right-aligned behind zero bytes.
 */
#include "vumo/rsa/rsa_format.h"

#include <cstring>
#include <vector>

#include "vumo/cipher/wipe.h"
#include "vumo/digest.h"
#include "vumo/errors.h"

namespace vumo::rsafmt {
namespace {

// Digests the data when the flags ask for it; data and length then refer to
// the digest in buf.
std::int32_t maybeDigest(std::int32_t flags, const std::uint8_t*& data, std::int32_t& length, std::uint8_t* buf) {
  // Without kHashFirst, data and length are left untouched and the caller signs or checks them as
  // given.
  if ((flags & kHashFirst) == 0) {
    return VUMO_OK;
  }
  // An unknown digest id yields a null function and an argument error. The digest function returns
  // its output length.
  Vumo_digestFn fn = Vumo_digestForId(flags & kDigestMask);
  if (fn == nullptr || length < 0) {
    return VUMO_E_ARGUMENT;
  }
  std::int32_t n = fn(nullptr, data, static_cast<std::uint32_t>(length), buf);
  if (n < 0) {
    return n;
  }
  // From here on, data points into the caller's buf, so buf must outlive every use of data. The
  // callers use a VUMO_DIGEST_MAX_LENGTH stack array.
  data = buf;
  length = n;
  return VUMO_OK;
}

}  // namespace

std::int32_t signatureBlock(std::int32_t flags, const std::uint8_t* data, std::int32_t length, std::uint8_t* block,
                            std::int32_t k, std::int32_t modBits, rsapad::RandomFn random, void* source) {
  std::uint8_t digest[VUMO_DIGEST_MAX_LENGTH];
  std::int32_t rc = maybeDigest(flags, data, length, digest);
  // Checked only after a successful digest. A length above k could never fit the block.
  if (rc == VUMO_OK && (length < 0 || length > k)) {
    rc = VUMO_E_ARGUMENT;
  }
  const std::int32_t id = flags & kDigestMask;
  if (rc == VUMO_OK) {
    switch (flags & kPadMask) {
      case kPadPkcs1: {
        rsapad::Prefix prefix = rsapad::digestInfo(id);
        // A nonzero digest id with no known DigestInfo prefix is refused. When a prefix exists,
        // the data must be exactly that digest's length.
        if ((prefix.bytes == nullptr && id != 0) || (prefix.bytes != nullptr && prefix.digestLength != length)) {
          rc = VUMO_E_ARGUMENT;
        } else {
          rc = rsapad::encodeType1(block, k, prefix, data, length);
        }
        break;
      }
      case kPadPss:
        // The salt is 20 bytes when kPssSalt is set, and none otherwise.
        rc = rsapad::encodePss(block, k, modBits, id, data, length, (flags & kPssSalt) != 0 ? 20 : 0, random,
                               source);
        break;
      case kPadIso9796:
        rc = rsapad::encodeIso9796(block, k, modBits, data, length);
        break;
      // Unpadded: the data is right-aligned behind zeros. For example, k 4 and length 2 give 00 00
      // d0 d1. memmove is used because data may overlap block.
      case 0:
        std::memmove(block + k - length, data, static_cast<size_t>(length));
        std::memset(block, 0, static_cast<size_t>(k - length));
        break;
      default:
        rc = VUMO_E_ARGUMENT;
        break;
    }
  }
  // The switch only sets rc, so this wipe runs on every outcome, including errors.
  wipe(digest, sizeof digest);
  return rc;
}

std::int32_t checkSignatureBlock(std::int32_t flags, const std::uint8_t* data, std::int32_t length,
                                 std::uint8_t* block, std::int32_t k, std::int32_t modBits) {
  std::uint8_t digest[VUMO_DIGEST_MAX_LENGTH];
  std::int32_t rc = maybeDigest(flags, data, length, digest);
  if (rc != VUMO_OK) {
    return rc;
  }
  const std::int32_t id = flags & kDigestMask;
  switch (flags & kPadMask) {
    case kPadPkcs1: {
      // A type 1 block is 00 01, at least eight FF bytes, then 00. So it needs at least 2 + 8 + 1
      // = 11 bytes.
      if (k < 11 || block[0] != 0x00 || block[1] != 0x01) {
        return 0;
      }
      std::int32_t i = 2;
      while (i < k && block[i] == 0xff) {
        ++i;
      }
      // Fewer than eight FF bytes, no byte after them, or a separator other than 00 means the
      // signature is invalid.
      if (i - 2 < 8 || i == k || block[i] != 0x00) {
        return 0;
      }
      ++i;
      rsapad::Prefix prefix = rsapad::digestInfo(id);
      if (prefix.bytes != nullptr) {
        // What follows the separator must be exactly prefix plus digest, and it must start with
        // the expected prefix bytes.
        if (k - i != prefix.length + prefix.digestLength ||
            std::memcmp(block + i, prefix.bytes, static_cast<size_t>(prefix.length)) != 0) {
          return 0;
        }
        i += prefix.length;
      }
      // The remaining bytes must equal the data in both length and content.
      return k - i == length && std::memcmp(block + i, data, static_cast<size_t>(length)) == 0 ? 1 : 0;
    }
    case kPadPss:
      return rsapad::verifyPss(block, k, modBits, id, data, length);
    case kPadIso9796: {
      // encodeIso9796 takes no random source, so the check rebuilds the expected block and
      // compares it whole.
      std::vector<std::uint8_t> expect(static_cast<size_t>(k));
      rc = rsapad::encodeIso9796(expect.data(), k, modBits, data, length);
      if (rc < 0) {
        return rc;
      }
      return std::memcmp(expect.data(), block, expect.size()) == 0 ? 1 : 0;
    }
    case 0: {
      std::int32_t i = 0;
      while (i < k && block[i] == 0) {
        ++i;
      }
      return k - i == length && std::memcmp(block + i, data, static_cast<size_t>(length)) == 0 ? 1 : 0;
    }
    default:
      return VUMO_E_ARGUMENT;
  }
}

std::int32_t encryptionBlock(std::int32_t flags, const std::uint8_t* data, std::int32_t length, std::uint8_t* block,
                             std::int32_t k, rsapad::RandomFn random, void* source) {
  // Only padding bits are allowed, and the switch then needs flags to equal one padding kind
  // exactly.
  if ((flags & ~kPadMask) != 0 || length < 0) {
    return VUMO_E_ARGUMENT;
  }
  switch (flags) {
    case kPadPkcs1:
      return rsapad::encodeType2(block, k, data, length, random, source);
    case kPadOaep:
      return rsapad::encodeOaep(block, k, data, length, random, source);
    case 0:
      // length equal to k is accepted and the block is the data itself; publicOp then refuses it
      // if it is not below n.
      if (length > k) {
        return VUMO_E_DATA_LONG;
      }
      std::memmove(block + k - length, data, static_cast<size_t>(length));
      std::memset(block, 0, static_cast<size_t>(k - length));
      return VUMO_OK;
    default:
      return VUMO_E_ARGUMENT;
  }
}

// The decoders return the offset where the message starts, or a negative code. The message is the
// tail of the block from that offset, and its length k minus at is returned.
std::int32_t openDecryptedBlock(std::int32_t flags, std::uint8_t* block, std::int32_t k, std::uint8_t* out) {
  std::int32_t at;
  switch (flags) {
    case kPadPkcs1:
      at = rsapad::decodeType2(block, k);
      break;
    case kPadOaep:
      at = rsapad::decodeOaep(block, k);
      break;
    case 0:
      at = 0;
      // Unpadded: every leading zero byte is dropped, so an all-zero block gives at = k and an
      // empty message.
      while (at < k && block[at] == 0) {
        ++at;
      }
      break;
    default:
      return VUMO_E_ARGUMENT;
  }
  if (at < 0) {
    return at;
  }
  std::memmove(out, block + at, static_cast<size_t>(k - at));
  return k - at;
}

}  // namespace vumo::rsafmt
