/*
 * Builds and checks RSA message blocks: PKCS#1 v1.5 type 1 and type 2 padding, OAEP with SHA-1,
 * PSS, and a shadow-nibble redundancy encoding, plus the SHA-1 MGF1 mask that OAEP and PSS share.
 * The encoders and decoders work in place in a caller's block of k bytes. The type 1, type 2 and
 * OAEP encoders first move the data to the block's right end and then write the padding to its
 * left. The type 2 and OAEP decoders return the offset where the message starts, and verifyPss
 * answers 1 or 0. The type 2, OAEP and PSS encoders draw random bytes through the caller's
 * RandomFn and source, and they pass its negative codes back.
 */
#include "vumo/rsa/rsa_padding.h"

#include <cstring>
#include <vector>

#include "vumo/cipher/wipe.h"
#include "vumo/digest.h"
#include "vumo/errors.h"

namespace vumo::rsapad {
namespace {

// DigestInfo prefixes of PKCS#1 v2.1 section 9.2.
constexpr std::uint8_t kMd5[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr std::uint8_t kSha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                  0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr std::uint8_t kSha256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr std::uint8_t kSha384[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr std::uint8_t kSha512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// Branch-free helpers for the decoders: all-ones when true, else zero.
std::uint32_t ctIsZero(std::uint32_t x) { return static_cast<std::uint32_t>((std::uint64_t{x} - 1) >> 63) * 0xffffffffu; }
// ctIsZero subtracts 1 in 64 bits, so only x = 0 wraps to a value with bit 63 set, and multiplying
// that bit by 0xffffffff gives the mask. a equals b exactly when a ^ b is zero.
std::uint32_t ctEq(std::uint32_t a, std::uint32_t b) { return ctIsZero(a ^ b); }
// Same trick: a - b in 64 bits wraps and sets bit 63 only when a < b. For example, 9 - 10 gives
// all-ones and 10 - 10 gives zero.
std::uint32_t ctLess(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>((std::uint64_t{a} - b) >> 63) * 0xffffffffu;
}
// Takes a where mask is all-ones and b where it is zero, without branching on the mask.
std::uint32_t ctSelect(std::uint32_t mask, std::uint32_t a, std::uint32_t b) { return (mask & a) | (~mask & b); }

// Size of a SHA-1 digest; the OAEP seed and label hash both have this many bytes.
constexpr std::int32_t kSha1Length = 20;

// Writes the 20-byte SHA-1 of length bytes at data to out; OAEP calls it on zero-length input to
// get the label hash.
void sha1(const std::uint8_t* data, std::int32_t length, std::uint8_t* out) {
  Vumo_sha1Digest(nullptr, data, static_cast<std::uint32_t>(length), out);
}

// Asks for all n bytes in one request, then draws each zero byte again, one at a time, until it is
// nonzero. A negative code from random is returned at once, and the buffer is left only partly
// filled.
std::int32_t fillNonZero(std::uint8_t* p, std::int32_t n, RandomFn random, void* source) {
  std::int32_t rc = random(source, p, n);
  if (rc < 0) {
    return rc;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    while (p[i] == 0) {
      rc = random(source, p + i, 1);
      if (rc < 0) {
        return rc;
      }
    }
  }
  return VUMO_OK;
}

// Number of bits the encoded message uses in its top byte. modBits 2048 gives 7, so the top bit is
// cleared; modBits 2049 gives 0, which the callers read as the message being one byte shorter.
int topBits(std::int32_t modBits) { return (modBits - 1) % 8; }

}  // namespace

// Maps a digest id to its DigestInfo prefix, the prefix length and the digest length. An unknown
// id gives a null prefix with zero lengths, which PSS treats as an argument error.
Prefix digestInfo(std::int32_t digestId) {
  switch (digestId) {
    case VUMO_DIGEST_MD5: return {kMd5, sizeof kMd5, 16};
    case VUMO_DIGEST_SHA1: return {kSha1, sizeof kSha1, 20};
    case VUMO_DIGEST_SHA256: return {kSha256, sizeof kSha256, 32};
    case VUMO_DIGEST_SHA384: return {kSha384, sizeof kSha384, 48};
    case VUMO_DIGEST_SHA512: return {kSha512, sizeof kSha512, 64};
    default: return {nullptr, 0, 0};
  }
}

// Type 1 block: 00 01, a run of FF bytes, 00, then the prefix and the data. With k = 128, a
// 19-byte prefix and 32 data bytes, t = 51, the FF run covers indices 2 to 75 and the separator
// sits at 76. Rejecting any k - t - 1 under 11 keeps the run at nine bytes or more.
std::int32_t encodeType1(std::uint8_t* block, std::int32_t k, const Prefix& prefix, const std::uint8_t* data,
                         std::int32_t length) {
  std::int32_t t = prefix.length + length;
  if (k - t - 1 < 11) {
    return VUMO_E_DATA_LONG;
  }
  // The data may already sit right-aligned in the block.
  std::memmove(block + k - length, data, static_cast<size_t>(length));
  // The prefix is written after the data has moved, so data whose source overlapped the prefix
  // area is read before it is overwritten. An empty prefix writes nothing.
  if (prefix.length > 0) {
    std::memcpy(block + k - t, prefix.bytes, static_cast<size_t>(prefix.length));
  }
  block[0] = 0x00;
  block[1] = 0x01;
  // k - t - 3 bytes cover indices 2 to k - t - 2, which ends right before the separator.
  std::memset(block + 2, 0xff, static_cast<size_t>(k - t - 3));
  block[k - t - 1] = 0x00;
  return VUMO_OK;
}

// Type 2 block: 00 02, nonzero random bytes, 00, then the data. The same limit as type 1 leaves at
// least nine random bytes. For example, k = 128 with 100 data bytes fills indices 2 to 26 and puts
// the separator at 27.
std::int32_t encodeType2(std::uint8_t* block, std::int32_t k, const std::uint8_t* data, std::int32_t length,
                         RandomFn random, void* source) {
  if (k - length - 1 < 11) {
    return VUMO_E_DATA_LONG;
  }
  std::memmove(block + k - length, data, static_cast<size_t>(length));
  block[0] = 0x00;
  block[1] = 0x02;
  // The padding must have no zero byte, so that the decoder's first zero after index 1 is the
  // separator. If random fails, the function returns with the block only partly built.
  std::int32_t rc = fillNonZero(block + 2, k - length - 3, random, source);
  if (rc < 0) {
    return rc;
  }
  block[k - length - 1] = 0x00;
  return VUMO_OK;
}

// Scans every byte with mask arithmetic instead of exiting early. ~found stops later zeros from
// replacing the first one, so zeroAt keeps the index of the first zero at index 2 or later. The
// result is the index of the first data byte, or VUMO_E_VERIFY. For example, a separator at 10
// returns 11, and one at 9 fails.
std::int32_t decodeType2(const std::uint8_t* block, std::int32_t k) {
  std::uint32_t good = ctEq(block[0], 0) & ctEq(block[1], 2);
  std::uint32_t found = 0, zeroAt = 0;
  for (std::int32_t i = 2; i < k; ++i) {
    std::uint32_t isZero = ctIsZero(block[i]);
    zeroAt = ctSelect(~found & isZero, static_cast<std::uint32_t>(i), zeroAt);
    found |= isZero;
  }
  // At least eight padding bytes: the separator sits at index 10 or later.
  good &= found & ~ctLess(zeroAt, 10);
  return good != 0 ? static_cast<std::int32_t>(zeroAt + 1) : VUMO_E_VERIFY;
}

// OAEP with SHA-1 and an empty label needs length + 42 <= k. For k = 128 that allows at most 86
// bytes, and then dbLength is 107 and there are no zeros between lHash and the 01.
std::int32_t encodeOaep(std::uint8_t* block, std::int32_t k, const std::uint8_t* data, std::int32_t length,
                        RandomFn random, void* source) {
  if (length + 2 * kSha1Length + 2 > k) {
    return VUMO_E_LENGTH;
  }
  // 00 | seed | DB, DB = lHash | zeros | 01 | data.
  std::uint8_t* seed = block + 1;
  std::uint8_t* db = block + 1 + kSha1Length;
  std::int32_t dbLength = k - kSha1Length - 1;
  // The data is placed before anything else is written, because it may already lie inside the
  // block.
  std::memmove(block + k - length, data, static_cast<size_t>(length));
  sha1(nullptr, 0, db);
  // Zeros run from db + 20 up to the 01 byte; there are none when the data takes the full allowed
  // length.
  std::memset(db + kSha1Length, 0, static_cast<size_t>(dbLength - length - kSha1Length - 1));
  db[dbLength - length - 1] = 0x01;
  std::int32_t rc = random(source, seed, kSha1Length);
  if (rc < 0) {
    return rc;
  }
  // Order matters: DB is masked with MGF1 of the seed first, and then the seed is masked with MGF1
  // of the masked DB. decodeOaep undoes the two steps in reverse order.
  Vumo_mgf1Sha1(db, dbLength, seed, kSha1Length);
  Vumo_mgf1Sha1(seed, kSha1Length, db, dbLength);
  block[0] = 0x00;
  return VUMO_OK;
}

// Unmasks an OAEP block in place and checks it. It returns the offset of the message, which then
// runs from that offset to k. With k = 128 and the 01 at db[20] it returns 42, which leaves 86
// message bytes. On failure it returns VUMO_E_VERIFY, and the block stays unmasked in either case.
std::int32_t decodeOaep(std::uint8_t* block, std::int32_t k) {
  if (k < 2 * kSha1Length + 2) {
    return VUMO_E_VERIFY;
  }
  std::uint8_t* seed = block + 1;
  std::uint8_t* db = block + 1 + kSha1Length;
  std::int32_t dbLength = k - kSha1Length - 1;
  // The seed is recovered first from the still-masked DB, and DB is then recovered with that seed.
  Vumo_mgf1Sha1(seed, kSha1Length, db, dbLength);
  Vumo_mgf1Sha1(db, dbLength, seed, kSha1Length);
  std::uint8_t lHash[kSha1Length];
  sha1(nullptr, 0, lHash);
  // Each check is folded into good instead of returning early: first the leading zero byte, then
  // every byte of the label hash.
  std::uint32_t good = ctIsZero(block[0]);
  for (std::int32_t i = 0; i < kSha1Length; ++i) {
    good &= ctEq(db[i], lHash[i]);
  }
  // Zeros up to the first 01; anything else before it is an error.
  std::uint32_t found = 0, oneAt = 0;
  // Before the first 01, a byte keeps good only if it is 00 or 01; once found is set, every byte
  // passes, because those bytes are the message.
  for (std::int32_t i = kSha1Length; i < dbLength; ++i) {
    std::uint32_t isOne = ctEq(db[i], 1);
    std::uint32_t isZero = ctIsZero(db[i]);
    oneAt = ctSelect(~found & isOne, static_cast<std::uint32_t>(i), oneAt);
    good &= found | isZero | isOne;
    found |= isOne;
  }
  // A block that has no 01 at all fails.
  good &= found;
  return good != 0 ? static_cast<std::int32_t>(1 + kSha1Length + oneAt + 1) : VUMO_E_VERIFY;
}

// H comes from the digest chosen by digestId, while DB is always masked with SHA-1 MGF1. M' is
// eight zero bytes, then mHash, then the salt, and H = digest(M'). With k = 256, modBits 2048,
// SHA-256 and a 32-byte salt: emLength = 256 and dbLength = 223; the 01 is at 190, the salt at 191
// to 222, H at 223 to 254 and 0xbc at 255.
std::int32_t encodePss(std::uint8_t* block, std::int32_t k, std::int32_t modBits, std::int32_t digestId,
                       const std::uint8_t* mHash, std::int32_t hashLength, std::int32_t saltLength,
                       RandomFn random, void* source) {
  // Here digestInfo only checks the id and supplies the digest length; no prefix bytes are
  // written.
  Prefix p = digestInfo(digestId);
  Vumo_digestFn digest = Vumo_digestForId(digestId);
  if (p.bytes == nullptr || digest == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  std::int32_t h = p.digestLength;
  // The encoded message drops a leading byte when the top bit count leaves
  // no room in it (PKCS#1 v2.1's emLen).
  std::int32_t emLength = topBits(modBits) == 0 ? k - 1 : k;
  // All sizes are checked before the block is touched, so a failure here leaves the block
  // unchanged.
  if (h + saltLength + 8 > k || hashLength + saltLength + 8 > k || emLength < h + saltLength + 2) {
    return VUMO_E_ARGUMENT;
  }
  // When emLength is k - 1, em starts one byte into the block, and block[0] stays zero from the
  // memset below.
  std::uint8_t* em = block + (k - emLength);
  std::int32_t dbLength = emLength - h - 1;
  std::uint8_t salt[64];
  if (saltLength > 0) {
    std::int32_t rc = random(source, salt, saltLength);
    if (rc < 0) {
      return rc;
    }
  }
  std::vector<std::uint8_t> mPrime(static_cast<size_t>(8 + hashLength + saltLength), 0);
  std::memcpy(mPrime.data() + 8, mHash, static_cast<size_t>(hashLength));
  std::memcpy(mPrime.data() + 8 + hashLength, salt, static_cast<size_t>(saltLength));
  std::uint8_t H[64];
  digest(nullptr, mPrime.data(), static_cast<std::uint32_t>(mPrime.size()), H);
  // Clearing the whole block also writes DB's zero padding and the spare top byte.
  std::memset(block, 0, static_cast<size_t>(k));
  em[dbLength - saltLength - 1] = 0x01;
  std::memcpy(em + dbLength - saltLength, salt, static_cast<size_t>(saltLength));
  // H is the seed for the mask, which is XORed into DB.
  Vumo_mgf1Sha1(em, dbLength, H, h);
  std::memcpy(em + dbLength, H, static_cast<size_t>(h));
  em[emLength - 1] = 0xbc;
  // Clears the bits above the modulus size in em's first byte; for example, topBits 7 gives the
  // mask 0x7f.
  if (topBits(modBits) != 0) {
    em[0] &= static_cast<std::uint8_t>(0xff >> (8 - topBits(modBits)));
  }
  return VUMO_OK;
}

// Returns 1 when block is a valid PSS encoding of mHash and 0 otherwise, including for an unknown
// digest id. DB is unmasked in place, so the block is changed. The salt is whatever lies between
// the 01 and H, so any salt length is accepted.
std::int32_t verifyPss(std::uint8_t* block, std::int32_t k, std::int32_t modBits, std::int32_t digestId,
                       const std::uint8_t* mHash, std::int32_t hashLength) {
  Prefix p = digestInfo(digestId);
  Vumo_digestFn digest = Vumo_digestForId(digestId);
  if (p.bytes == nullptr || digest == nullptr) {
    return 0;
  }
  std::int32_t h = p.digestLength;
  std::int32_t emLength = topBits(modBits) == 0 ? k - 1 : k;
  // Rejects a too-short emLength, a trailer other than 0xbc, or a nonzero spare top byte before
  // anything is written.
  if (emLength < h + 2 || block[k - 1] != 0xbc || (emLength < k && block[0] != 0)) {
    return 0;
  }
  std::uint8_t* em = block + (k - emLength);
  std::int32_t dbLength = emLength - h - 1;
  // The bits above the modulus size must already be zero in the masked block.
  if (topBits(modBits) != 0 && (em[0] & ~(0xff >> (8 - topBits(modBits)))) != 0) {
    return 0;
  }
  const std::uint8_t* H = em + dbLength;
  Vumo_mgf1Sha1(em, dbLength, H, h);
  // The same bits are cleared again after unmasking, because the mask can set them.
  if (topBits(modBits) != 0) {
    em[0] &= static_cast<std::uint8_t>(0xff >> (8 - topBits(modBits)));
  }
  // DB must be zeros followed by a single 01. Reaching the end of DB, or meeting any other byte
  // first, fails.
  std::int32_t i = 0;
  while (i < dbLength && em[i] == 0) {
    ++i;
  }
  if (i == dbLength || em[i] != 0x01) {
    return 0;
  }
  const std::uint8_t* salt = em + i + 1;
  std::int32_t saltLength = dbLength - i - 1;
  std::vector<std::uint8_t> mPrime(static_cast<size_t>(8 + hashLength + saltLength), 0);
  std::memcpy(mPrime.data() + 8, mHash, static_cast<size_t>(hashLength));
  std::memcpy(mPrime.data() + 8 + hashLength, salt, static_cast<size_t>(saltLength));
  std::uint8_t H2[64];
  digest(nullptr, mPrime.data(), static_cast<std::uint32_t>(mPrime.size()), H2);
  // The recomputed H' must match H byte for byte.
  return std::memcmp(H, H2, static_cast<size_t>(h)) == 0 ? 1 : 0;
}

// The message is repeated until it fills t bytes, and each of those bytes is then expanded into a
// pair: its nibbles mapped through kShadow, followed by the byte itself. t is (modBits + 13) / 16,
// capped at k / 2; modBits 1024 with k = 128 gives t = 64, which uses the whole block. length must
// be at least 1, and 16 * length must be at most modBits + 4.
std::int32_t encodeIso9796(std::uint8_t* block, std::int32_t k, std::int32_t modBits, const std::uint8_t* data,
                           std::int32_t length) {
  static constexpr std::uint8_t kShadow[16] = {0xe, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xf,
                                               0x0, 0xd, 0xb, 0x6, 0x7, 0xa, 0xc, 0x1};
  if (length < 1 || 16 * length > modBits + 4) {
    return VUMO_E_DATA_LONG;
  }
  std::int32_t t = (modBits + 13) / 16;
  if (2 * t > k) {
    t = k / 2;
  }
  std::vector<std::uint8_t> msg(data, data + length);
  std::memset(block, 0, static_cast<size_t>(k));
  // The message repeated to fill the low t bytes.
  for (std::int32_t i = 0; i < t; i += length) {
    // i counts the bytes placed so far, from the right. A last copy that does not fit takes only
    // the message's final t - i bytes. For example, t = 64 and length 20 place three full copies
    // and then the last 4 bytes of the message.
    if (i > t - length) {
      std::memcpy(block + k - t, msg.data() + length - (t - i), static_cast<size_t>(t - i));
    } else {
      std::memcpy(block + k - (i + length), msg.data(), static_cast<size_t>(length));
    }
  }
  // Each byte preceded by its shadow.
  for (std::int32_t i = k - 2 * t; i != k; i += 2) {
    std::uint8_t v = block[k - t + (i - (k - 2 * t)) / 2];
    block[i] = static_cast<std::uint8_t>((kShadow[v >> 4] << 4) | kShadow[v & 0x0f]);
    block[i + 1] = v;
  }
  // The length mark and the closing nibble 6.
  block[k - 2 * length] ^= 1;
  // The XOR above changes the shadow byte that begins the rightmost full copy of the message,
  // which marks the length. This line then makes the last byte the low nibble of the last message
  // byte followed by the nibble 6.
  block[k - 1] = static_cast<std::uint8_t>((block[k - 1] << 4) | 0x06);
  // maxBit is the number of unused top bits. modBits 1024 gives 1, so block[0] keeps its low 7
  // bits and gets 0x40 set. modBits 1025 gives 8, so block[0] is cleared and the top bit moves to
  // block[1].
  int maxBit = 8 - (modBits - 1) % 8;
  if (maxBit != 8) {
    block[0] &= static_cast<std::uint8_t>(0xff >> maxBit);
    block[0] |= static_cast<std::uint8_t>(0x80 >> maxBit);
  } else {
    block[0] = 0x00;
    block[1] |= 0x80;
  }
  // The copy of the message is wiped before the vector releases it.
  wipe(msg.data(), msg.size());
  return VUMO_OK;
}

}  // namespace vumo::rsapad

// XORs the mask into target instead of storing it, so one call masks and a second identical call
// unmasks. Each 20-byte block is the SHA-1 of the seed followed by a 4-byte big-endian counter
// starting at 0. For example, targetLength 107 uses counters 0 to 5 and only 7 bytes of the last
// digest.
void Vumo_mgf1Sha1(std::uint8_t* target, std::int32_t targetLength, const std::uint8_t* seed,
                   std::int32_t seedLength) {
  // The seed is copied once, before target changes, so a target next to or overlapping the seed
  // cannot alter the later mask blocks.
  std::vector<std::uint8_t> in(static_cast<size_t>(seedLength) + 4);
  std::memcpy(in.data(), seed, static_cast<size_t>(seedLength));
  std::uint8_t mask[20];
  for (std::int32_t done = 0, counter = 0; done < targetLength; done += 20, ++counter) {
    in[static_cast<size_t>(seedLength)] = static_cast<std::uint8_t>(counter >> 24);
    in[static_cast<size_t>(seedLength) + 1] = static_cast<std::uint8_t>(counter >> 16);
    in[static_cast<size_t>(seedLength) + 2] = static_cast<std::uint8_t>(counter >> 8);
    in[static_cast<size_t>(seedLength) + 3] = static_cast<std::uint8_t>(counter);
    Vumo_sha1Digest(nullptr, in.data(), static_cast<std::uint32_t>(in.size()), mask);
    for (std::int32_t i = 0; i < 20 && done + i < targetLength; ++i) {
      target[done + i] ^= mask[i];
    }
  }
  // Wipes the copied seed and the last mask block.
  vumo::wipe(in.data(), in.size());
  vumo::wipe(mask, sizeof mask);
}
