// Signature and encryption block formats by flags: ISO/IEC 9796-1 (which
// OpenSSL does not offer) and the flag errors.
#include <gtest/gtest.h>

#include "vumo/rsa/rsa_format.h"
#include "rsa_fixtures.h"
#include "vumo/digest.h"
#include "vumo/errors.h"

namespace vtest {
namespace {

using namespace vumo::rsafmt;

// A fixed seed, so every run draws the same data and padding bytes.
std::mt19937 g_formatRng(0xF0Eu);

// Generator callback for the format functions. It ignores its context, fills n bytes from
// g_formatRng and reports success with 0.
int32_t formatRandom(void*, uint8_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(g_formatRng());
  return 0;
}

TEST(RsaFormat, Iso9796RoundTripAndLimits) {
  for (int bits : {512, 1025, 2048}) {
    const auto& key = rsaFixture(bits);
    int32_t k = key.k();
    // Largest input the tests expect ISO/IEC 9796-1 to take: 512 bits gives 32 bytes, 1025 gives
    // 64 and 2048 gives 128.
    int32_t most = (bits + 4) / 16;
    for (int32_t len : {1, 7, most}) {
      SCOPED_TRACE(std::to_string(bits) + "/" + std::to_string(len));
      Bytes data = randomBytes(g_formatRng, static_cast<size_t>(len));
      Bytes block(static_cast<size_t>(k));
      ASSERT_EQ(signatureBlock(0x40, data.data(), len, block.data(), k, bits, formatRandom, nullptr), 0);
      EXPECT_EQ(block[static_cast<size_t>(k - 1)] & 0x0f, 6);
      EXPECT_EQ(checkSignatureBlock(0x40, data.data(), len, block.data(), k, bits), 1);
      // One flipped data bit makes the check return 0, a mismatch, not an error code.
      data[0] ^= 1;
      EXPECT_EQ(checkSignatureBlock(0x40, data.data(), len, block.data(), k, bits), 0);
    }
    // One byte over the limit is refused with the same error by both the builder and the checker.
    Bytes big(static_cast<size_t>(most + 1), 1), block(static_cast<size_t>(k));
    EXPECT_EQ(signatureBlock(0x40, big.data(), most + 1, block.data(), k, bits, formatRandom, nullptr),
              VUMO_E_DATA_LONG);
    EXPECT_EQ(checkSignatureBlock(0x40, big.data(), most + 1, block.data(), k, bits), VUMO_E_DATA_LONG);
  }
}

TEST(RsaFormat, FlagErrors) {
  Bytes data(20, 3), block(64);
  struct Row {
    const char* what;
    int32_t flags;
    int32_t length;
  };
  // Every row must fail with VUMO_E_ARGUMENT; its text names the flag clash it exercises.
  const Row rows[] = {
      {"prefix announces 20 bytes, 19 given", 0x23, 19},
      {"id without digest", 0x21, 20},
      {"hash with id 0", 0x1020, 20},
      {"PSS without digest id", 0x80, 20},
      {"padding value 0xA0", 0xA0, 20},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(signatureBlock(r.flags, data.data(), r.length, block.data(), 64, 512, formatRandom, nullptr),
              VUMO_E_ARGUMENT)
        << r.what;
  }
  EXPECT_EQ(encryptionBlock(0x21, data.data(), 20, block.data(), 64, formatRandom, nullptr), VUMO_E_ARGUMENT);
  EXPECT_EQ(encryptionBlock(0x40, data.data(), 20, block.data(), 64, formatRandom, nullptr), VUMO_E_ARGUMENT);
  // A 64-byte block cannot carry 65 data bytes, so this is a length error rather than a flag
  // error.
  EXPECT_EQ(encryptionBlock(0x00, data.data(), 65, block.data(), 64, formatRandom, nullptr), VUMO_E_DATA_LONG);
}

}  // namespace
}  // namespace vtest
