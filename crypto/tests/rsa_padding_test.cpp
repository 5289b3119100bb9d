// RSA block formats at the byte level: malformed PKCS#1 v1.5 blocks and the
// size limits of every format (the formats against OpenSSL: rsa_test).
#include <gtest/gtest.h>

#include "vumo/rsa/rsa_padding.h"
#include "test_bytes.h"
#include "vumo/digest.h"
#include "vumo/errors.h"

namespace vtest {
namespace {

using namespace vumo::rsapad;

std::mt19937 g_paddingRng(0x9ADu);

int32_t paddingRandom(void*, uint8_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(g_paddingRng());
  return 0;
}

TEST(RsaPadding, Type2DecodingRefusesEveryMalformedBlock) {
  const int32_t k = 64;
  // A valid type 2 block is 00 02, then 0x5A filler, with the zero separator at index 40, so
  // decoding returns 41, the offset where the message begins.
  auto good = [&] {
    Bytes b(k, 0x5A);
    b[0] = 0;
    b[1] = 2;
    b[40] = 0;
    return b;
  };
  struct Row {
    const char* what;
    int at;
    uint8_t value;
    int32_t expect;
  };
  // Index 10 is the earliest separator accepted, leaving eight filler bytes at indexes 2 to 9. A
  // zero at 63 changes nothing because the zero at 40 is found first.
  const Row rows[] = {
      {"well formed", 0, 0, 41},
      {"first byte not zero", 0, 1, VUMO_E_VERIFY},
      {"block type 1", 1, 1, VUMO_E_VERIFY},
      {"separator at index 9", 9, 0, VUMO_E_VERIFY},
      {"separator at index 10", 10, 0, 11},
      {"separator at the last byte", 63, 0, 41},
  };
  for (const auto& r : rows) {
    Bytes b = good();
    // Row {0, 0} leaves the block untouched; every other row overwrites one byte.
    if (r.at != 0 || r.value != 0) b[static_cast<size_t>(r.at)] = r.value;
    EXPECT_EQ(decodeType2(b.data(), k), r.expect) << r.what;
  }
  Bytes none = good();
  none[40] = 0x11;
  EXPECT_EQ(decodeType2(none.data(), k), VUMO_E_VERIFY) << "no separator";
}

TEST(RsaPadding, SizeLimits) {
  Bytes block(64), data(64, 1);
  Prefix sha1 = digestInfo(VUMO_DIGEST_SHA1);
  EXPECT_EQ(encodeType1(block.data(), 64, sha1, data.data(), 20), 0);
  // 512-bit key: 00 01, 26 FF, 00, 15 prefix bytes, 20 digest bytes.
  EXPECT_EQ(hex(Bytes(block.begin(), block.begin() + 29)), "0001" + std::string(52, 'f') + "00");
  // Without a prefix, a 64-byte block takes at most 52 data bytes, k - 12, the same limit that
  // type 2 encoding shows.
  EXPECT_EQ(encodeType1(block.data(), 64, {nullptr, 0, 0}, data.data(), 52), 0);
  EXPECT_EQ(encodeType1(block.data(), 64, {nullptr, 0, 0}, data.data(), 53), VUMO_E_DATA_LONG);
  EXPECT_EQ(encodeType2(block.data(), 64, data.data(), 52, paddingRandom, nullptr), 0);
  EXPECT_EQ(encodeType2(block.data(), 64, data.data(), 53, paddingRandom, nullptr), VUMO_E_DATA_LONG);
  // 22 bytes is the OAEP ceiling for a 64-byte block; one more returns VUMO_E_LENGTH, not
  // VUMO_E_DATA_LONG.
  EXPECT_EQ(encodeOaep(block.data(), 64, data.data(), 22, paddingRandom, nullptr), 0);
  EXPECT_EQ(encodeOaep(block.data(), 64, data.data(), 23, paddingRandom, nullptr), VUMO_E_LENGTH);
  // A 64-byte SHA-512 digest cannot fit a 64-byte PSS block, and digest id 7 is refused outright.
  EXPECT_EQ(encodePss(block.data(), 64, 512, VUMO_DIGEST_SHA512, data.data(), 64, 0, paddingRandom, nullptr),
            VUMO_E_ARGUMENT);
  EXPECT_EQ(encodePss(block.data(), 64, 512, 7, data.data(), 20, 0, paddingRandom, nullptr), VUMO_E_ARGUMENT);
  // Matches the (bits + 4) / 16 limit of the format test: 32 bytes for 512 bits.
  EXPECT_EQ(encodeIso9796(block.data(), 64, 512, data.data(), 32), 0);
  EXPECT_EQ(encodeIso9796(block.data(), 64, 512, data.data(), 33), VUMO_E_DATA_LONG);
}

}  // namespace
}  // namespace vtest
