#pragma once
// Block and stream ciphers: key objects made from key bytes, crypt functions
// over whole blocks (ECB with a null IV, CBC with one), RC4's key stream, and
// a streaming layer that buffers and pads on top of any block cipher.
#include <cstdint>

#include "vumo/object.h"

// All key constructors share one shape and return 0 on success; size or
// context errors give 0x80000003, allocation failure 0x80000006.
// AES: keys of 16, 24, 32 bytes, blocks of 16, 24, 32 bytes; reserved must be 0.
std::int32_t Vumo_aesNewKey(void** handle, Vumo_ctx* ctx, std::int32_t reserved, const std::uint8_t* key,
                            std::int32_t keyLength, std::int32_t blockSize);
// DES with 8 key bytes, two-key triple DES with 16, three-key with 24.
std::int32_t Vumo_desNewKey(void** handle, Vumo_ctx* ctx, std::int32_t reserved, const std::uint8_t* key,
                            std::int32_t keyLength);
// RC2: 1 to 128 key bytes, effective key bits 1 to 1024.
std::int32_t Vumo_rc2NewKey(void** handle, Vumo_ctx* ctx, std::int32_t reserved, const std::uint8_t* key,
                            std::int32_t keyLength, std::int32_t effectiveBits);
// RC5 with 32-bit words (8-byte blocks) and with 64-bit words (16-byte
// blocks): 1 to 256 key bytes, 1 to 255 rounds.
std::int32_t Vumo_rc5NewKey(void** handle, Vumo_ctx* ctx, std::int32_t reserved, const std::uint8_t* key,
                            std::int32_t keyLength, std::int32_t rounds);
std::int32_t Vumo_rc5wNewKey(void** handle, Vumo_ctx* ctx, std::int32_t reserved, const std::uint8_t* key,
                             std::int32_t keyLength, std::int32_t rounds);
// RC4: one key byte or more.
std::int32_t Vumo_rc4NewKey(void** handle, Vumo_ctx* ctx, std::int32_t reserved, const std::uint8_t* key,
                            std::int32_t keyLength);

// Block crypt functions (key, decrypt flag, IV or null, in, out, length):
// they answer the block size, so that a caller can ask it with length 0.
// Padding is the caller's business, so a length that is not whole blocks,
// or a key of another cipher, is refused (0x80000003) before anything is
// written. The IV is updated to the last ciphertext block, which lets a
// long message be processed in pieces; in and out may be one buffer.
using Vumo_cryptFn = std::int32_t (*)(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                                      std::uint8_t* out, std::int32_t length);
std::int32_t Vumo_aesCrypt(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::int32_t length);
std::int32_t Vumo_desCrypt(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::int32_t length);
std::int32_t Vumo_rc2Crypt(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::int32_t length);
std::int32_t Vumo_rc5Crypt(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::int32_t length);
std::int32_t Vumo_rc5wCrypt(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                            std::uint8_t* out, std::int32_t length);

// XORs RC4's key stream into the data; the state carries over between calls.
std::int32_t Vumo_rc4Crypt(void* key, const std::uint8_t* in, std::uint8_t* out, std::int32_t length);

// Buffered CBC on top of any block cipher, for data that arrives in pieces
// of arbitrary size. Mode bits: DECRYPT, and PAD to add the block padding on
// encryption and strip it on decryption.
constexpr std::int32_t VUMO_CIPHER_ENCRYPT = 0x00;
constexpr std::int32_t VUMO_CIPHER_DECRYPT = 0x01;
constexpr std::int32_t VUMO_CIPHER_PAD = 0x10;

struct Vumo_cipher {
  std::uint8_t buffer[32];
  std::uint8_t iv[32];
  std::int32_t mode;
  std::int32_t blockSize;
  std::int32_t buffered;
  void* key;
  Vumo_cryptFn crypt;
};

// Takes over the caller's reference to the key: Vumo_cipherFree releases it.
// Sets encryption with padding and a zero IV. 0 or the crypt function's code.
std::int32_t Vumo_cipherInit(Vumo_cipher* stream, void* key, Vumo_cryptFn crypt);
// Copies one block of IV (zeros when null) and empties the buffer.
std::int32_t Vumo_cipherSetMode(Vumo_cipher* stream, std::int32_t mode, const std::uint8_t* iv);
// -> bytes written to out (at most length rounded up to a block, plus one
// block), or a code. Out must not overlap in.
std::int32_t Vumo_cipherUpdate(Vumo_cipher* stream, const std::uint8_t* in, std::int32_t length, std::uint8_t* out);
// -> bytes written to out (at most one block), or a code: 0x80000008 for an
// unfinished block without padding or a held block missing on decryption,
// 0x80000005 for bad padding.
std::int32_t Vumo_cipherFinal(Vumo_cipher* stream, std::uint8_t* out);
// Releases the key object and wipes the stream.
void Vumo_cipherFree(Vumo_cipher* stream);
