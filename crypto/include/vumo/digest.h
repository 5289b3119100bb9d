#pragma once
// Hash functions behind a single function-pointer type, so callers pick an
// algorithm by id; a generic buffer on top gives the usual streaming API.
#include <cstdint>

#include "vumo/object.h"

// Digest ids shared with the signature code (0, 1 and 7 name none).
constexpr std::int32_t VUMO_DIGEST_NONE = 0;
constexpr std::int32_t VUMO_DIGEST_MD5 = 2;
constexpr std::int32_t VUMO_DIGEST_SHA1 = 3;
constexpr std::int32_t VUMO_DIGEST_SHA256 = 4;
constexpr std::int32_t VUMO_DIGEST_SHA384 = 5;
constexpr std::int32_t VUMO_DIGEST_SHA512 = 6;

// Makes a fresh state in *handle; an existing state that is big enough is
// reset and reused rather than reallocated. Returns the digest size or
// MEMORY.
using Vumo_newFn = std::int32_t (*)(void** handle, Vumo_ctx* ctx);

// Two uses of one entry point. out == null: absorb `data`, which must be a
// multiple of the block size, and return the block size (length 0 is a
// cheap way to ask for it). out != null: finish over state + data into out
// and return the digest size, leaving the state as it was so a prefix can
// be reused. state may be null only when finishing. ARGUMENT on misuse or a
// state of the wrong type.
using Vumo_digestFn = std::int32_t (*)(void* state, const std::uint8_t* data, std::uint32_t length,
                                       std::uint8_t* out);

std::int32_t Vumo_md2New(void** handle, Vumo_ctx* ctx);
std::int32_t Vumo_md5New(void** handle, Vumo_ctx* ctx);
std::int32_t Vumo_sha1New(void** handle, Vumo_ctx* ctx);
std::int32_t Vumo_sha384New(void** handle, Vumo_ctx* ctx);
std::int32_t Vumo_sha512New(void** handle, Vumo_ctx* ctx);

std::int32_t Vumo_md2Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out);
std::int32_t Vumo_md5Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out);
std::int32_t Vumo_sha1Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out);
std::int32_t Vumo_sha256Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out);
std::int32_t Vumo_sha384Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out);
std::int32_t Vumo_sha512Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out);
// SHA-224 is one-shot only: it takes no state (VUMO_E_ARGUMENT otherwise).
std::int32_t Vumo_sha224Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out);

constexpr std::uint32_t VUMO_MD2_LENGTH = 16;
constexpr std::uint32_t VUMO_MD5_LENGTH = 16;
constexpr std::uint32_t VUMO_SHA1_LENGTH = 20;
constexpr std::uint32_t VUMO_SHA224_LENGTH = 28;
constexpr std::uint32_t VUMO_SHA256_LENGTH = 32;
constexpr std::uint32_t VUMO_SHA384_LENGTH = 48;
constexpr std::uint32_t VUMO_SHA512_LENGTH = 64;
constexpr std::uint32_t VUMO_DIGEST_MAX_LENGTH = 64;

// Body sizes of the state objects, for states that live on the stack
// (Vumo_stackObject) inside MAC and mask-generation code.
constexpr std::uint32_t VUMO_SHA1_STATE_SIZE = 32;
constexpr std::uint32_t VUMO_MD5_STATE_SIZE = 24;

// The one-shot function and digest length of a digest id; null / 0 for ids
// that name no digest.
Vumo_digestFn Vumo_digestForId(std::int32_t id);
std::uint32_t Vumo_digestLengthForId(std::int32_t id);

// Buffered digest.
struct Vumo_digest {
  std::uint8_t buffer[128];
  std::uint32_t buffered;
  std::uint32_t blockSize;
  std::uint32_t digestLength;
  void* state;
  Vumo_newFn newFn;
  Vumo_digestFn digestFn;
  Vumo_ctx* ctx;
};

// Creates the state and records the lengths. Returns 0 or the creator's code.
std::int32_t Vumo_digestInit(Vumo_digest* d, Vumo_ctx* ctx, Vumo_newFn newFn, Vumo_digestFn digestFn);
// Empties the buffer and resets the state; returns the digest length or code.
std::int32_t Vumo_digestReset(Vumo_digest* d);
std::int32_t Vumo_digestUpdate(Vumo_digest* d, const std::uint8_t* data, std::uint32_t length);
// Writes the digest of everything given so far; returns its length or code.
std::int32_t Vumo_digestFinal(Vumo_digest* d, std::uint8_t* out);
void Vumo_digestFree(Vumo_digest* d);
