#pragma once
// Verification of the server's X.509 chain: from the leaf through CA
// certificates (sent, or usage 4 in the store) to a root of usage 2 in the
// store, within the depth, with signatures, validity times against the
// wall clock and the CA mark of every issuer checked, as the flags ask.
#include <string>

#include "vumo/object.h"
#include "wtlsc/bytes.h"
#include "wtlsc/codes.h"
#include "wtlsc/wtls.h"

namespace wtlsc {

struct StoreCert {
  Bytes der;
  int usage = 0;
};

struct VerifyPolicy {
  std::uint32_t flags = 0x6F;
  int depth = 10;
  WTLS_verify_cb callback = nullptr;
  void* arg = nullptr;
};

struct VerifyResult {
  bool passed = false;
  int firstProblem = WTLS_V_OK;
};

VerifyResult verifyChain(Vumo_ctx* ctx, const std::vector<Bytes>& sent, const std::vector<StoreCert>& store,
                         const VerifyPolicy& policy, std::int64_t now);

// Pieces the verification uses, for their own tests.
// Seconds since 1970 of a 14-digit validity text (YYYYMMDDHHMMSS); -1 when
// it is not one.
std::int64_t validityToUnix(const char* text);
// Whether a certificate's basic constraints mark it as a CA.
bool isCaCertificate(View der);

}  // namespace wtlsc
