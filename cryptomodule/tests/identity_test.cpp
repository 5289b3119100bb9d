#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <filesystem>

#include "identity.h"
#include "module_fixture.h"
#include "test_support.h"

namespace {

// The build step that embeds the module's identity refuses a role
// certificate its authority did not issue.
TEST(IdentityEmbedding, ARoleCertificateFromAnotherAuthorityIsRefused) {
  const std::string pki = KPTCRYPTO_PKI_DIR;
  cryptotest::TempDir dir;
  const std::string out = (dir.path / "identity.cpp").string();
  struct Case {
    std::string user, officer;
    int status;
  } cases[] = {
      {pki + "/user.der", pki + "/officer.der", 0},
      {pki + "/foreign-user.der", pki + "/officer.der", 1},
      {pki + "/user.der", pki + "/foreign-user.der", 1},
      {pki + "/user.der", pki + "/missing.der", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.officer);
    auto r = cryptotest::run({KPTCRYPTO_EMBED_TOOL, pki + "/authority.der", c.user, c.officer, out});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(std::filesystem::exists(out), c.status == 0);
    std::filesystem::remove(out);
  }
}

// The Names the module checks are the certificates' subjects, byte for byte.
TEST(IdentityEmbedding, TheRoleNamesAreTheSubjectsOfTheRoleCertificates) {
  using namespace kpt::identity;
  const kpttest::Bytes& user = kpttest::userCert();
  const kpttest::Bytes& officer = kpttest::officerCert();
  auto contains = [](const kpttest::Bytes& der, Blob name) {
    return std::search(der.begin(), der.end(), name.data, name.data + name.length) != der.end();
  };
  EXPECT_TRUE(contains(user, userName()));
  EXPECT_TRUE(contains(officer, officerName()));
  EXPECT_FALSE(contains(user, officerName()));
  EXPECT_TRUE(contains(user, authorityName()));  // as the issuer
  EXPECT_GT(authorityCertificate().length, 500u);
}

}  // namespace
