// Known-answer tests, run before the module is used: a cipher or digest
// that gives a wrong answer must be caught before it protects anything.
// The vectors are the published ones of each algorithm's standard. Each
// step leaves its own progress code, so a failure says which test broke.
#include <cstring>
#include <memory>

#include "module.h"
#include "module_inline.h"
#include "plat/entropy.h"
#include "vumo/cipher.h"
#include "vumo/digest.h"
#include "vumo/rng.h"

namespace kpt {
namespace {

using u8 = std::uint8_t;

// One SHA-1 example. When repeat is above 1, only the first character of message is used, repeated
// repeat times through g_million.
struct DigestVector {
  const char* message;
  std::uint32_t repeat;  // the message repeated this many times
  u8 digest[20];
};

const DigestVector kSha1[] = {
    {"abc", 1, {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d}},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     {0x84, 0x98, 0x3e, 0x44, 0x1c, 0x3b, 0xd2, 0x6e, 0xba, 0xae,
      0x4a, 0xa1, 0xf9, 0x51, 0x29, 0xe5, 0xe5, 0x46, 0x70, 0xf1}},
    {"a", 1000000, {0x34, 0xaa, 0x97, 0x3c, 0xd4, 0xc4, 0xda, 0xa4, 0xf6, 0x1e,
                    0xeb, 0x2b, 0xdb, 0xad, 0x27, 0x31, 0x65, 0x34, 0x01, 0x6f}},
};

// One block-cipher example. key has room for 32 bytes, of which keyLength are used, and the first
// length bytes of plain (at most 16, whole 8-byte blocks) encrypt to cipher.
struct BlockVector {
  u8 key[32];
  std::uint32_t keyLength;
  u8 plain[16];
  u8 cipher[16];
  std::uint32_t length;
};

const BlockVector kDes[] = {
    {{0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1}, 8,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, {0x85, 0xe8, 0x13, 0x54, 0x0f, 0x0a, 0xb4, 0x05}, 8},
    {{0x0e, 0x32, 0x92, 0x32, 0xea, 0x6d, 0x0d, 0x73}, 8,
     {0x87, 0x87, 0x87, 0x87, 0x87, 0x87, 0x87, 0x87}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 8},
    {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, 8,
     {0x4e, 0x6f, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74}, {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15}, 8},
};

// These macros only shorten the tables and are undefined right after them.
#define K01x8 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01
const BlockVector kTdes[] = {
    {{K01x8, K01x8, K01x8}, 24,
     {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x95, 0xf8, 0xa5, 0xe5, 0xdd, 0x31, 0xd9, 0x00}, 8},
    {{K01x8, K01x8, K01x8}, 24,
     {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xdd, 0x7f, 0x12, 0x1c, 0xa5, 0x01, 0x56, 0x19}, 8},
    {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01,
      0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23}, 24,
     {0x54, 0x68, 0x65, 0x20, 0x71, 0x75, 0x66, 0x63}, {0xa8, 0x26, 0xfd, 0x8c, 0xe5, 0x3b, 0x85, 0x5f}, 8},
};
#undef K01x8

#define K00_0F 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f
#define P_AES 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff
const BlockVector kAes[] = {
    {{K00_0F}, 16, {P_AES},
     {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a}, 16},
    {{K00_0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, 24, {P_AES},
     {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71, 0x91}, 16},
    {{K00_0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f}, 32,
     {P_AES}, {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89}, 16},
};
#undef K00_0F
#undef P_AES

// Chooses the library's DES or AES calls in knownAnswer. Triple DES also uses kDesCipher, with a
// 24-byte key.
enum Cipher { kDesCipher, kAesCipher };

// The one-million-byte message of the third SHA-1 example.
u8 g_million[1000000];

}  // namespace

// Runs one vector one way (decrypt 0 encrypts, 1 decrypts) and returns 0 only if the library
// succeeds and the output equals expected. It works on a copy because the crypt call writes in
// place and the vector tables are const. Once the key object and the copy exist, both are released
// or wiped on every path.
int Module::knownAnswer(int cipher, const u8* key, std::uint32_t keyLength, int decrypt, const u8* in,
                        const u8* expected, std::uint32_t length, Vumo_ctx* ctx) {
  // Anything but whole 8-byte blocks gives -1 at once, before any allocation.
  if (length == 0 || length % 8 != 0) return -1;
  std::unique_ptr<u8[]> copy(allocateBytes(length));
  std::memcpy(copy.get(), in, length);
  void* object = nullptr;
  std::int32_t r = cipher == kDesCipher
                       ? Vumo_desNewKey(&object, ctx, 0, key, static_cast<std::int32_t>(keyLength))
                       : Vumo_aesNewKey(&object, ctx, 0, key, static_cast<std::int32_t>(keyLength), 16);
  if (r >= 0) {
    r = cipher == kDesCipher ? Vumo_desCrypt(object, decrypt, nullptr, copy.get(), copy.get(),
                                             static_cast<std::int32_t>(length))
                             : Vumo_aesCrypt(object, decrypt, nullptr, copy.get(), copy.get(),
                                             static_cast<std::int32_t>(length));
  }
  int result = r >= 0 && std::memcmp(copy.get(), expected, length) == 0 ? 0 : -1;
  Vumo_release(&object);
  plat::secureWipe(copy.get(), length);
  return result;
}

int Module::selfTestSequence() {
  Vumo_ctx* ctx = nullptr;
  // The tests use a context of their own, which owner releases on every early return below.
  if (Vumo_ctxNew(&ctx) < 0) return -1;
  struct CtxOwner {
    Vumo_ctx** c;
    ~CtxOwner() { Vumo_release(c); }
  } owner{&ctx};

  bool corrupt = false;
#if defined(KPTCRYPTO_TEST_SEAMS)
  // In builds with test seams, each expected SHA-1 digest can be corrupted so that the failure
  // path can be reached.
  corrupt = seams_.corruptSelfTestVector;
#endif
  for (const DigestVector& v : kSha1) {
    const u8* data = reinterpret_cast<const u8*>(v.message);
    std::uint32_t length = static_cast<std::uint32_t>(std::strlen(v.message));
    // For the long example, the whole buffer, filled with the message's one character, is what
    // gets digested.
    if (v.repeat > 1) {
      std::memset(g_million, v.message[0], sizeof g_million);
      data = g_million;
      length = v.repeat;
    }
    u8 digest[20];
    u8 expected[20];
    std::memcpy(expected, v.digest, sizeof expected);
    if (corrupt) expected[0] ^= 1;
    // The library must return 20, the digest length, and the bytes must match.
    if (Vumo_sha1Digest(nullptr, data, length, digest) != 20 || std::memcmp(digest, expected, 20) != 0) return -1;
  }
  record(ECRYPTO_PROGRESS_SHA1);

  struct Step {
    const BlockVector* vectors;
    std::size_t count;
    int cipher;
    int progress;
  };
  // The groups run in order, and each records its progress code only when all its vectors pass, so
  // the last progress code recorded names the last group that passed.
  const Step steps[] = {{kDes, 3, kDesCipher, ECRYPTO_PROGRESS_DES},
                        {kTdes, 3, kDesCipher, ECRYPTO_PROGRESS_TDES},
                        {kAes, 3, kAesCipher, ECRYPTO_PROGRESS_AES}};
  for (const Step& step : steps) {
    for (std::size_t i = 0; i < step.count; ++i) {
      const BlockVector& v = step.vectors[i];
      // Each vector is checked both ways: plain to cipher, then cipher back to plain.
      if (knownAnswer(step.cipher, v.key, v.keyLength, 0, v.plain, v.cipher, v.length, ctx) != 0 ||
          knownAnswer(step.cipher, v.key, v.keyLength, 1, v.cipher, v.plain, v.length, ctx) != 0)
        return -1;
    }
    record(step.progress);
  }
  record(ECRYPTO_PROGRESS_RESERVED);
  Vumo_release(&ctx);
  record(ECRYPTO_PROGRESS_DONE);
  return 0;
}

int Module::runSelfTests() {
  // An error state is answered with the stored error before the lock is even taken.
  if (state() == eCryptoStateError) return getLastError();
  try {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    switch (state()) {
      // Only the officer states may run the tests, and running them again after a pass is allowed.
      case eCryptoStateOfficerUntested:
      case eCryptoStateOfficerTested:
        break;
      case eCryptoStateOperational:
      case eCryptoStateUser:
        return record(ECRYPTO_E_ROLE);
      default:
        return record(ECRYPTO_E_STATE);
    }
    // A failure records ECRYPTO_E_SELF_TEST and leaves the state as it was.
    if (selfTestSequence() != 0) return record(ECRYPTO_E_SELF_TEST);
    setState(eCryptoStateOfficerTested);
    // The last error keeps the final progress code.
    return ECRYPTO_OK;
  } catch (const std::bad_alloc&) {
    // An allocation failure anywhere in the tests, such as knownAnswer's copy, goes to fatal.
    return fatal(ECRYPTO_E_MEMORY);
  }
}

}  // namespace kpt
