// The fixed Diffie-Hellman moduli are safe primes, as the OpenSSL command
// line finds them.
#include <gtest/gtest.h>

#include "vumo/dh/dh_groups.h"
#include "openssl_runner.h"

namespace vtest {
namespace {

bool opensslSaysPrime(const std::string& hexValue) {
  ToolResult r = runOpenssl({"prime", "-hex", hexValue});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string text(r.out.begin(), r.out.end());
  return text.find(" is prime") != std::string::npos;
}

// (p - 1) / 2 as hex: shift the big-endian bytes right by one bit.
std::string halfOf(const Bytes& p) {
  Bytes q(p.size());
  uint8_t carry = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    q[i] = static_cast<uint8_t>((p[i] >> 1) | carry);
    carry = static_cast<uint8_t>(p[i] << 7);
  }
  return hex(q);
}

TEST(DhGroups, FixedModuliAreSafePrimes) {
  for (int32_t id : {-1, -2, -3}) {
    int32_t bits = vumo::dh::groupBits(id);
    ASSERT_GT(bits, 0);
    Bytes p(static_cast<size_t>(bits / 8));
    ASSERT_TRUE(vumo::dh::groupModulus(id, p.data()));
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_TRUE(opensslSaysPrime(hex(p))) << id;
    EXPECT_TRUE(opensslSaysPrime(halfOf(p))) << id;
  }
  Bytes p(256);
  EXPECT_FALSE(vumo::dh::groupModulus(-4, p.data()));
  EXPECT_FALSE(vumo::dh::groupModulus(0, p.data()));
}

TEST(DhGroups, PublishedConstantsOfTheTwoLargerGroups) {
  Bytes p(256);
  ASSERT_TRUE(vumo::dh::groupModulus(-2, p.data()));
  EXPECT_EQ(hex(Bytes(p.begin() + 125, p.begin() + 128)), "ef5127");  // 2^24 - 0x10AED9
  ASSERT_TRUE(vumo::dh::groupModulus(-3, p.data()));
  EXPECT_EQ(hex(Bytes(p.begin() + 253, p.begin() + 256)), "e25cef");  // 2^24 - 0x1DA311
}

}  // namespace
}  // namespace vtest
