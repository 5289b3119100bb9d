// The PKCS#12 key derivation (v1.0 appendix B, SHA-1); its MAC is the
// library's one HMAC-SHA-1 (vumo/hmac.h).
#include <cstring>
#include <new>
#include <vector>

#include "vumo/cipher/wipe.h"
#include "vumo/digest.h"
#include "vumo/hmac.h"
#include "vumo/p12.h"

namespace {

constexpr std::int32_t kU = 20;  // SHA-1 output
constexpr std::int32_t kV = 64;  // SHA-1 block

// I = S || P, each repeated to a whole number of v-byte blocks.
void fillRepeated(std::uint8_t* out, std::int32_t blocks, const std::uint8_t* in, std::int32_t length) {
  // Repeats in to fill blocks * 64 bytes: an 8-byte salt with one block is written 8 times. length
  // must be nonzero, which both callers check.
  for (std::int32_t i = 0; i < blocks * kV; ++i) {
    out[i] = in[i % length];
  }
}

std::int32_t derive(std::uint8_t* out, std::int32_t outLength, std::int32_t iterations, std::int32_t id,
                    const std::uint8_t* password, std::int32_t passwordLength, const std::uint8_t* salt,
                    std::int32_t saltLength) {
  // Counts below 1 are treated as 1.
  if (iterations < 1) {
    iterations = 1;
  }
  // Rounded up to whole blocks: a 10-byte salt gives 1 block, an empty password 0 blocks, so
  // iLength is 64.
  std::int32_t sBlocks = (saltLength + kV - 1) / kV;
  std::int32_t pBlocks = (passwordLength + kV - 1) / kV;
  std::int32_t iLength = (sBlocks + pBlocks) * kV;
  // D || I in one buffer, so the first hash of every round is one call.
  std::vector<std::uint8_t> di;
  try {
    di.resize(static_cast<std::size_t>(kV + iLength));
  } catch (const std::bad_alloc&) {
    return VUMO_E_MEMORY;
  }
  // D is 64 bytes, each equal to id.
  std::memset(di.data(), id, kV);
  std::uint8_t* I = di.data() + kV;
  if (saltLength > 0) {
    fillRepeated(I, sBlocks, salt, saltLength);
  }
  if (passwordLength > 0) {
    fillRepeated(I + sBlocks * kV, pBlocks, password, passwordLength);
  }
  std::uint8_t a[kU];
  std::uint8_t b[kV];
  for (std::int32_t done = 0;;) {
    // A is SHA-1 of D followed by I, then hashed again iterations - 1 more times.
    Vumo_sha1Digest(nullptr, di.data(), static_cast<std::uint32_t>(di.size()), a);
    for (std::int32_t r = 1; r < iterations; ++r) {
      Vumo_sha1Digest(nullptr, a, kU, a);
    }
    // Takes at most 20 bytes per round: 50 output bytes need three rounds of 20, 20 and 10.
    std::int32_t take = outLength - done < kU ? outLength - done : kU;
    std::memcpy(out + done, a, static_cast<std::size_t>(take));
    done += take;
    if (done >= outLength) {
      break;
    }
    // I_j = (I_j + B + 1) mod 2^(8v) for every block of I, B = A repeated.
    for (std::int32_t i = 0; i < kV; ++i) {
      // B is A repeated to 64 bytes.
      b[i] = a[i % kU];
    }
    for (std::int32_t j = 0; j < iLength; j += kV) {
      std::uint32_t carry = 1;
      for (std::int32_t i = kV - 1; i >= 0; --i) {
        carry += static_cast<std::uint32_t>(I[j + i]) + b[i];
        I[j + i] = static_cast<std::uint8_t>(carry);
        carry >>= 8;
      }
    }
  }
  vumo::wipe(di.data(), di.size());
  vumo::wipe(a, sizeof a);
  vumo::wipe(b, sizeof b);
  // On success the result is the number of bytes written.
  return outLength;
}

}  // namespace

std::int32_t Vumo_p12Kdf(std::uint8_t* out, std::int32_t outLength, std::int32_t iterations, std::int32_t id,
                         const std::uint8_t* password, std::int32_t passwordLength, const std::uint8_t* salt,
                         std::int32_t saltLength, const std::uint8_t* data, std::int32_t dataLength) {
  // outLength is capped at 1 << 20 bytes; ids 1 to 3 are accepted.
  if (out == nullptr || outLength < 0 || id < 1 || id > 3 || passwordLength < 0 || saltLength < 0 ||
      (password == nullptr && passwordLength > 0) || (salt == nullptr && saltLength > 0) || outLength > (1 << 20)) {
    return VUMO_E_ARGUMENT;
  }
  // Ids 1 and 2 return the derived bytes themselves.
  if (id != 3) {
    return derive(out, outLength, iterations, id, password, passwordLength, salt, saltLength);
  }
  // Id 3 derives a 20-byte key and writes the HMAC-SHA-1 of data, so out needs at least 20 bytes
  // and only the first 20 are written.
  if (dataLength < 0 || (data == nullptr && dataLength > 0) || outLength < kU) {
    return VUMO_E_ARGUMENT;
  }
  std::uint8_t key[kU];
  std::int32_t rc = derive(key, kU, iterations, 3, password, passwordLength, salt, saltLength);
  if (rc >= 0) {
    rc = Vumo_hmacSha1Once(key, kU, data, static_cast<std::size_t>(dataLength), out);
  }
  vumo::wipe(key, sizeof key);
  return rc;
}
