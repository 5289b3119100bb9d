// The streaming layer: buffers partial blocks, chains in CBC across calls
// and adds or strips block padding.
#include <cstring>

#include "vumo/cipher.h"
#include "vumo/cipher/wipe.h"

namespace {

bool decrypting(const Vumo_cipher* s) { return (s->mode & VUMO_CIPHER_DECRYPT) != 0; }
// Only the high nibble of the mode is compared, so this is true only when that nibble equals
// VUMO_CIPHER_PAD.
bool padding(const Vumo_cipher* s) { return (s->mode & 0xF0) == VUMO_CIPHER_PAD; }

std::int32_t run(Vumo_cipher* s, const std::uint8_t* in, std::uint8_t* out, std::int32_t length) {
  // The direction goes to the callback as 1 or 0, and s->iv is passed in place, so CBC chaining
  // carries on from one call to the next; on success the length is returned as the byte count.
  std::int32_t rc = s->crypt(s->key, decrypting(s) ? 1 : 0, s->iv, in, out, length);
  return rc < 0 ? rc : length;
}

}  // namespace

std::int32_t Vumo_cipherInit(Vumo_cipher* stream, void* key, Vumo_cryptFn crypt) {
  if (stream == nullptr || crypt == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  // A call with null buffers and length 0 asks the callback for its block size, and a negative
  // answer is passed back as the error.
  std::int32_t block = crypt(key, 0, nullptr, nullptr, nullptr, 0);
  if (block < 0) {
    return block;
  }
  // The 1..32 range keeps a block within the 32-byte plain array that Vumo_cipherFinal decrypts
  // into.
  if (block < 1 || block > 32) {
    return VUMO_E_ARGUMENT;
  }
  // Zeroing first leaves buffered at 0 and the IV all zero, so a new stream encrypts with padding
  // until Vumo_cipherSetMode is called.
  std::memset(stream, 0, sizeof *stream);
  stream->blockSize = block;
  stream->mode = VUMO_CIPHER_ENCRYPT | VUMO_CIPHER_PAD;
  stream->key = key;
  stream->crypt = crypt;
  return VUMO_OK;
}

std::int32_t Vumo_cipherSetMode(Vumo_cipher* stream, std::int32_t mode, const std::uint8_t* iv) {
  if (stream == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  stream->mode = mode;
  if (iv != nullptr) {
    // Exactly blockSize bytes are read from iv, and any partial block already buffered is dropped
    // below, so a mode change starts a new message.
    std::memcpy(stream->iv, iv, static_cast<size_t>(stream->blockSize));
  } else {
    std::memset(stream->iv, 0, sizeof stream->iv);
  }
  vumo::wipe(stream->buffer, sizeof stream->buffer);
  stream->buffered = 0;
  return VUMO_OK;
}

std::int32_t Vumo_cipherUpdate(Vumo_cipher* stream, const std::uint8_t* in, std::int32_t length, std::uint8_t* out) {
  if (stream == nullptr || length < 0 || (length > 0 && in == nullptr)) {
    return VUMO_E_ARGUMENT;
  }
  const std::int32_t b = stream->blockSize;
  const bool holdBack = decrypting(stream) && padding(stream);
  std::int32_t written = 0;
  if (stream->buffered > 0) {
    // take is the smaller of the free space in the buffer and the input length.
    std::int32_t take = b - stream->buffered < length ? b - stream->buffered : length;
    if (take > 0) {
      std::memcpy(stream->buffer + stream->buffered, in, static_cast<size_t>(take));
      stream->buffered += take;
      in += take;
      length -= take;
    }
    if (stream->buffered < b) {
      // The block is still partial, so all the input was absorbed and nothing is written.
      return 0;
    }
    // A full block with nothing after it may be the padded last one: keep it
    // for Final.
    if (holdBack && length == 0) {
      return 0;
    }
    std::int32_t rc = run(stream, stream->buffer, out, b);
    if (rc < 0) {
      return rc;
    }
    stream->buffered = 0;
    written = b;
  }
  std::int32_t whole = length - length % b;
  // With blockSize 8 and nothing buffered, 20 input bytes give whole 16 and leave 4 buffered; when
  // decrypting with padding, 16 bytes give whole 8 and hold the last 8 back.
  if (holdBack && whole == length && whole > 0) {
    whole -= b;
  }
  if (whole > 0) {
    std::int32_t rc = run(stream, in, out + written, whole);
    if (rc < 0) {
      return rc;
    }
    written += whole;
  }
  if (length > whole) {
    std::memcpy(stream->buffer, in + whole, static_cast<size_t>(length - whole));
  }
  // buffered stays between 0 and b-1 unless a block is being held back for Final.
  stream->buffered = length - whole;
  return written;
}

std::int32_t Vumo_cipherFinal(Vumo_cipher* stream, std::uint8_t* out) {
  if (stream == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  const std::int32_t b = stream->blockSize;
  std::int32_t result;
  if (!padding(stream)) {
    result = stream->buffered != 0 ? VUMO_E_LENGTH : 0;
  } else if (!decrypting(stream)) {
    // With b 8 and 5 bytes buffered, n is 3 and the bytes 03 03 03 are appended; with an empty
    // buffer a whole block of 08 is encrypted, so out needs b bytes.
    auto n = static_cast<std::uint8_t>(b - stream->buffered);
    std::memset(stream->buffer + stream->buffered, n, n);
    result = run(stream, stream->buffer, out, b);
  } else if (stream->buffered != b) {
    result = VUMO_E_LENGTH;
  } else {
    std::uint8_t plain[32];
    result = run(stream, stream->buffer, plain, b);
    if (result >= 0) {
      // Check every padding byte without an early exit, so the time taken
      // does not tell how much of the padding was right.
      std::uint32_t n = plain[b - 1];
      // A pad count of 0 or one above b is already bad.
      std::uint32_t bad = static_cast<std::uint32_t>(n == 0) | static_cast<std::uint32_t>(n > std::uint32_t(b));
      for (std::int32_t i = 0; i < b; ++i) {
        // inPad selects the last n bytes: with b 8 and n 3 these are i 5, 6 and 7, where b-i is 3,
        // 2 and 1.
        std::uint32_t inPad = static_cast<std::uint32_t>(std::uint32_t(b - i) <= n);
        bad |= inPad & static_cast<std::uint32_t>(plain[i] != n);
      }
      if (bad != 0) {
        result = VUMO_E_VERIFY;
      } else {
        result = b - static_cast<std::int32_t>(n);
        std::memcpy(out, plain, static_cast<size_t>(result));
      }
    }
    vumo::wipe(plain, sizeof plain);
  }
  // The buffer is wiped and the count reset on every path, error or not.
  vumo::wipe(stream->buffer, sizeof stream->buffer);
  stream->buffered = 0;
  return result;
}

void Vumo_cipherFree(Vumo_cipher* stream) {
  if (stream == nullptr) {
    return;
  }
  Vumo_release(&stream->key);
  vumo::wipe(stream, sizeof *stream);
}
