/*
 * Checks HMAC-SHA-1 against the six RFC 2202 cases in two ways: by the one-shot call, and by one
 * keyed state fed the data as two parts cut at every seventh byte. It also checks that null
 * pointers with non-zero lengths are refused while a null key of length zero is taken.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_bytes.h"
#include "vumo/hmac.h"

namespace {

// RFC 2202's HMAC-SHA-1 cases: short, text and long keys, keys longer than
// a block, and data given in pieces that cross block boundaries.
struct HmacCase {
  std::string key;
  std::string data;
  const char* mac;
};

// Repeats one hex byte, so repeat("0b", 20) gives 40 hex digits, which unhex turns into 20 bytes.
std::string repeat(const char* hexByte, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += hexByte;
  return s;
}
// Text cases are stored as hex so every case goes through unhex the same way.
std::string hexOfText(const std::string& text) {
  return vtest::hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(HmacSha1, Rfc2202Cases) {
  const HmacCase cases[] = {
      {repeat("0b", 20), hexOfText("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {hexOfText("Jefe"), hexOfText("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {repeat("aa", 20), repeat("dd", 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"0102030405060708090a0b0c0d0e0f10111213141516171819", repeat("cd", 50),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {repeat("aa", 80), hexOfText("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {repeat("aa", 80), hexOfText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const HmacCase& c : cases) {
    const vtest::Bytes key = vtest::unhex(c.key), data = vtest::unhex(c.data);
    uint8_t out[20];
    ASSERT_EQ(Vumo_hmacSha1Once(key.data(), key.size(), data.data(), data.size(), out), 20);
    EXPECT_EQ(vtest::hex(out, 20), c.mac);
    // The same bytes in uneven pieces through one keyed state.
    Vumo_hmacSha1 mac;
    // The key is set once and the same state serves every cut. Each result must equal the MAC, so
    // a Parts call leaves the keyed state ready for the next.
    ASSERT_EQ(Vumo_hmacSha1Key(&mac, key.data(), key.size()), 0);
    // Cuts are 0, 7, 14 and so on up to the data length. At cut 0 the first part is empty.
    for (size_t cut = 0; cut <= data.size(); cut += 7) {
      const Vumo_hmacPart parts[] = {{data.data(), cut}, {data.data() + cut, data.size() - cut}};
      uint8_t pieces[20];
      ASSERT_EQ(Vumo_hmacSha1Parts(&mac, parts, 2, pieces), 20);
      EXPECT_EQ(vtest::hex(pieces, 20), c.mac) << "cut at " << cut;
    }
  }
}

TEST(HmacSha1, RefusesNullPointersWithLengths) {
  uint8_t out[20] = {};
  Vumo_hmacSha1 mac;
  EXPECT_LT(Vumo_hmacSha1Key(nullptr, out, 1), 0);
  EXPECT_LT(Vumo_hmacSha1Key(&mac, nullptr, 1), 0);
  // A null key is accepted only with length zero.
  ASSERT_EQ(Vumo_hmacSha1Key(&mac, nullptr, 0), 0);
  const Vumo_hmacPart bad{nullptr, 3};
  EXPECT_LT(Vumo_hmacSha1Parts(&mac, &bad, 1, out), 0);
  // A null parts array is refused even with a count of zero.
  EXPECT_LT(Vumo_hmacSha1Parts(&mac, nullptr, 0, nullptr), 0);
}

}  // namespace
