// The server chain check on certificates made by the OpenSSL command line,
// with `openssl verify` at the same moment and depth as the oracle.
#include <gtest/gtest.h>

#include "plat/walltime.h"
#include "vumo/rng.h"
#include "wtlsc/verify.h"
#include "wtlsgw/pki.h"

namespace wtlsc {
namespace {

// Seconds in one day, used to move the verification time in whole days.
constexpr long long kDay = 86400;

class VerifyTable : public ::testing::Test {
 protected:
  // One PKI is built for the whole suite; the certificates made with a final argument of 1 are the
  // ones the table treats as expired three days later.
  static void SetUpTestSuite() {
    pki_ = new wtlsgw::Pki(1024);
    pki_->make("root", "", true);
    pki_->make("otherroot", "", true);
    pki_->make("ca", "root", true);
    pki_->make("leaf", "ca", false);
    pki_->make("shortleaf", "ca", false, 1);
    pki_->make("shortca", "root", true, 1);
    pki_->make("leafofshortca", "shortca", false);
    pki_->forged("forgedleaf", "ca");
    pki_->make("subleaf", "leaf", false);
    std::string issuer = "root";
    // Builds a line of CAs: deep1 is issued by root, and each later one by the one before it.
    for (int i = 1; i <= 11; ++i) {
      const std::string name = "deep" + std::to_string(i);
      pki_->make(name, issuer, true);
      issuer = name;
    }
    pki_->make("deepleaf11", "deep11", false);
    pki_->make("deepleaf10", "deep10", false);
    // A minute after the certificates were made.
    now_ = plat::unixTime() + 60;
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  // Returns deepleafN followed by deepN down to deep1, which is N+1 certificates; the root comes
  // from the store.
  static std::vector<std::string> deepChain(int n) {
    std::vector<std::string> c = {"deepleaf" + std::to_string(n)};
    for (int i = n; i >= 1; --i) c.push_back("deep" + std::to_string(i));
    return c;
  }
  static long long now_;
  static wtlsgw::Pki* pki_;
};
long long VerifyTable::now_ = 0;
wtlsgw::Pki* VerifyTable::pki_ = nullptr;

TEST_F(VerifyTable, ChainsAgainstOpensslVerify) {
  struct Case {
    const char* what;
    std::vector<std::string> chain;
    std::string root;
    long long at;  // offset from now
    int problem;   // first problem found, WTLS_V_OK for a pass
  } cases[] = {
      {"good chain", {"leaf", "ca"}, "root", 0, WTLS_V_OK},
      {"expired leaf", {"shortleaf", "ca"}, "root", 3 * kDay, WTLS_V_EXPIRED},
      {"not yet valid", {"leaf", "ca"}, "root", -2 * kDay, WTLS_V_NOT_YET_VALID},
      {"expired CA", {"leafofshortca", "shortca"}, "root", 3 * kDay, WTLS_V_EXPIRED},
      {"wrong signature", {"forgedleaf", "ca"}, "root", 0, WTLS_V_BAD_SIGNATURE},
      {"unknown root", {"leaf", "ca"}, "otherroot", 0, WTLS_V_UNKNOWN_ISSUER},
      {"leaf as CA", {"subleaf", "leaf", "ca"}, "root", 0, WTLS_V_ISSUER_NOT_CA},
      {"depth 10", deepChain(10), "root", 0, WTLS_V_OK},
      {"depth 11", deepChain(11), "root", 0, WTLS_V_TOO_DEEP},
  };
  // Vumo_ctxNew returns 0 on success; the context is shared by every case and released at the end.
  Vumo_ctx* ctx = nullptr;
  ASSERT_EQ(Vumo_ctxNew(&ctx), 0);
  for (const Case& c : cases) {
    std::vector<Bytes> sent;
    for (const std::string& n : c.chain) sent.push_back(pki_->get(n).der);
    const std::vector<StoreCert> store = {{pki_->get(c.root).der, WTLS_USAGE_ROOT}};
    std::vector<int> seen;
    VerifyPolicy policy;
    // Records each reported failure, and returns ok unchanged so the callback never overrules a
    // verdict.
    policy.callback = [](int ok, int, int problem, const char*, void* arg) {
      if (!ok) static_cast<std::vector<int>*>(arg)->push_back(problem);
      return ok;
    };
    policy.arg = &seen;
    // plat::unixTime() is read while this clock is alive, so the verification time follows the
    // case's offset.
    plat::FixedWallClock clock(now_ + c.at);
    const VerifyResult r = verifyChain(ctx, sent, store, policy, plat::unixTime());
    EXPECT_EQ(r.passed, c.problem == WTLS_V_OK) << c.what;
    EXPECT_EQ(r.firstProblem, c.problem) << c.what;
    EXPECT_EQ(seen.empty(), c.problem == WTLS_V_OK) << c.what;
    // OpenSSL is asked at the same moment with a depth limit of 10, matching the depth 10 and
    // depth 11 cases.
    EXPECT_EQ(pki_->opensslVerifies(c.chain, c.root, now_ + c.at, 10), c.problem == WTLS_V_OK) << c.what;
    // With no checks asked for, everything passes.
    VerifyPolicy off;
    off.flags = 0;
    EXPECT_TRUE(verifyChain(ctx, sent, store, off, plat::unixTime()).passed) << c.what;
  }
  Vumo_release(&ctx);
}

TEST_F(VerifyTable, EveryProblemIsReportedBeforeTheVerdict) {
  // Expired leaf under an expired CA: both reported, the first decides.
  Vumo_ctx* ctx = nullptr;
  ASSERT_EQ(Vumo_ctxNew(&ctx), 0);
  // The certificate is added to the shared PKI here, so it exists only from this test onward.
  pki_->make("shortleaf2", "shortca", false, 1);
  std::vector<int> seen;
  VerifyPolicy policy;
  policy.callback = [](int ok, int, int problem, const char*, void* arg) {
    if (!ok) static_cast<std::vector<int>*>(arg)->push_back(problem);
    return ok;
  };
  policy.arg = &seen;
  // The time is passed directly, three days ahead, which is past the end of both the leaf and the
  // CA.
  const VerifyResult r = verifyChain(ctx, {pki_->get("shortleaf2").der, pki_->get("shortca").der},
                                     {{pki_->get("root").der, WTLS_USAGE_ROOT}}, policy, now_ + 3 * kDay);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(seen, (std::vector<int>{WTLS_V_EXPIRED, WTLS_V_EXPIRED}));
  Vumo_release(&ctx);
}

TEST(VerifyPieces, ValidityTexts) {
  // Texts are YYYYMMDDhhmmss in UTC, and the leap day in 2000 is accepted.
  EXPECT_EQ(validityToUnix("19700101000000"), 0);
  EXPECT_EQ(validityToUnix("20000229120000"), 951825600);
  // The result is 2^31, one past the largest 32-bit signed value, so the conversion does not wrap.
  EXPECT_EQ(validityToUnix("20380119031408"), 2147483648LL);
  // Thirteen digits, a month of 13, a non-digit or a null pointer each give -1.
  EXPECT_EQ(validityToUnix("2000022912000"), -1);
  EXPECT_EQ(validityToUnix("20001329120000"), -1);
  EXPECT_EQ(validityToUnix("2000022912000x"), -1);
  EXPECT_EQ(validityToUnix(nullptr), -1);
}

}  // namespace
}  // namespace wtlsc
