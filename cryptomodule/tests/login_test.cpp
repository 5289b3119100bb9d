/*
 * Login tests on a powered-up core. They cover user login and relogin, a table of rejected logins
 * from each starting state, and the rule that a freshly started module needs the officer first. A
 * certificate header placed just before an unreadable page, and a thousand failed logins, come
 * last. Cases check the return code, the state number the module reports and, where given, the
 * last error.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace {

using kpttest::Bytes;
using kpttest::CoreTest;
using kpttest::foreignUserCert;
using kpttest::officerCert;
using kpttest::userCert;

using LoginTest = CoreTest;

TEST_F(LoginTest, AUserLogsInAndLogsInAnewFromTheUserState) {
  ASSERT_EQ(core.login(eCryptoRoleUser, userCert().data()), 0);
  // A user login from the powered-up state 6 gives state 7.
  EXPECT_EQ(core.state(), 7u);
  eCryptoDigestContext* d = nullptr;
  ASSERT_EQ(core.digestInit(&d, ECRYPTO_DIGEST_SHA1), 0);
  // The second login logs the first one out: its handles are gone.
  EXPECT_EQ(core.login(eCryptoRoleUser, userCert().data()), 0);
  EXPECT_EQ(core.state(), 7u);
  EXPECT_EQ(core.digestUpdate(d, reinterpret_cast<const std::uint8_t*>("a"), 1), ECRYPTO_E_HANDLE);
}

Bytes header(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

// One rejected login: starting state, role, certificate bytes, expected code, and expected state
// after.
struct Rejected {
  const char* what;
  std::uint32_t from;  // 5, 6 or 7
  int role;
  Bytes certificate;   // empty: a null pointer
  int code;
  std::uint32_t after;
};

TEST_F(LoginTest, RejectedLogins) {
  Bytes truncated = userCert();
  // Only a content byte of the signature changes, so length and structure still parse.
  truncated[truncated.size() - 1] ^= 0x01;  // the signature no longer verifies
  // Every case ends in state 6, so a refused login from the officer's state 5 or the user's state
  // 7 also ends that login.
  const std::vector<Rejected> cases = {
      {"user certificate for the officer role", 6, eCryptoRoleOfficer, userCert(), 333, 6},
      {"officer certificate for the user role", 6, eCryptoRoleUser, officerCert(), 333, 6},
      {"another authority with the same Name", 6, eCryptoRoleUser, foreignUserCert(), 333, 6},
      {"a changed signature", 6, eCryptoRoleUser, truncated, 333, 6},
      {"no certificate", 6, eCryptoRoleUser, {}, 333, 6},
      {"not a SEQUENCE", 6, eCryptoRoleUser, header({0x31, 0x03, 0x02, 0x01, 0x00}), 333, 6},
      {"indefinite length", 6, eCryptoRoleUser, header({0x30, 0x80, 0x00, 0x00}), 333, 6},
      {"five length bytes", 6, eCryptoRoleUser, header({0x30, 0x85, 0, 0, 0, 0, 0x10}), 333, 6},
      {"more than 16 KiB declared", 6, eCryptoRoleUser, header({0x30, 0x82, 0x40, 0x01}), 333, 6},
      {"an empty SEQUENCE", 6, eCryptoRoleUser, header({0x30, 0x00}), 333, 6},
      {"role 2", 6, 2, userCert(), 301, 6},
      {"role -1", 6, -1, userCert(), 301, 6},
      {"a bad certificate ends the user's login", 7, eCryptoRoleUser, foreignUserCert(), 333, 6},
      {"role 2 ends the user's login", 7, 2, userCert(), 301, 6},
      {"role -1 ends the user's login", 7, -1, userCert(), 301, 6},
      {"role 2 ends the officer's login", 5, 2, officerCert(), 301, 6},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(c.what);
    kpt::Module m;
    m.powerUp();
    // A fresh module per case: powerUp leaves state 6, and a user or officer login moves it to 7
    // or 5.
    if (c.from == 7) {
      ASSERT_EQ(m.login(eCryptoRoleUser, userCert().data()), 0);
    }
    if (c.from == 5) {
      ASSERT_EQ(m.login(eCryptoRoleOfficer, officerCert().data()), 0);
    }
    ASSERT_EQ(m.state(), c.from);
    // An empty certificate is passed as a null pointer.
    EXPECT_EQ(m.login(c.role, c.certificate.empty() ? nullptr : c.certificate.data()), c.code);
    EXPECT_EQ(m.state(), c.after);
    EXPECT_EQ(m.getLastError(), c.code);
  }
}

TEST_F(LoginTest, AUserCannotLogInBeforeTheOfficerHasTested) {
  // After shutdown and startup the module is in state 3, not 6. The user is refused with a role
  // error until the officer logs in, which moves it to state 4, and is still refused there.
  ASSERT_EQ(core.shutdown(), 0);
  ASSERT_EQ(core.startup(), 0);
  EXPECT_EQ(core.login(eCryptoRoleUser, userCert().data()), ECRYPTO_E_ROLE);
  EXPECT_EQ(core.state(), 3u);
  EXPECT_EQ(core.login(eCryptoRoleOfficer, officerCert().data()), 0);
  EXPECT_EQ(core.state(), 4u);
  EXPECT_EQ(core.login(eCryptoRoleUser, userCert().data()), ECRYPTO_E_ROLE);
  EXPECT_EQ(core.state(), 4u);
}

// Only the header is read before the declared length is refused: a header
// on the last bytes of a readable page, with nothing readable after it.
TEST_F(LoginTest, AHugeDeclaredLengthIsRefusedBeforeAnythingPastTheHeader) {
  // Two pages are mapped and the second made unreadable. The five header bytes end exactly at the
  // page boundary, so any read past them would fault the test.
  const long page = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, 2 * static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(map);
  ASSERT_EQ(mprotect(base + page, static_cast<std::size_t>(page), PROT_NONE), 0);
  // 0x83 announces three length bytes, 0x10 0x00 0x00, a declared length of 1 MiB, far beyond the
  // 16 KiB the table case exceeds.
  const std::uint8_t oneMiB[] = {0x30, 0x83, 0x10, 0x00, 0x00};
  std::uint8_t* at = base + page - sizeof oneMiB;
  std::memcpy(at, oneMiB, sizeof oneMiB);
  EXPECT_EQ(core.login(eCryptoRoleUser, at), ECRYPTO_E_CERTIFICATE);
  EXPECT_EQ(core.state(), 6u);
  munmap(map, 2 * static_cast<std::size_t>(page));
}

// Failed logins reuse the login's context and authority; the leak checker
// of the sanitizer build sees anything they would leave behind.
TEST_F(LoginTest, AThousandFailedLoginsLeaveNothingBehind) {
  // Byte 40 flipped inside the user's certificate.
  Bytes garbage = userCert();
  garbage[40] ^= 0xff;
  const Bytes* certificates[] = {&foreignUserCert(), &garbage, &userCert()};
  for (int i = 0; i < 1000; ++i) {
    // i % 3 picks the foreign certificate, the garbage one, and for 2 the user's certificate with
    // the officer role, so every attempt fails as a certificate error.
    int role = i % 3 == 2 ? eCryptoRoleOfficer : eCryptoRoleUser;  // the user's certificate for the officer
    ASSERT_EQ(core.login(role, certificates[i % 3]->data()), ECRYPTO_E_CERTIFICATE) << i;
  }
  // Still in the powered-up state with nothing registered, and a good login still works.
  EXPECT_EQ(core.state(), 6u);
  EXPECT_EQ(core.handleCount(), 0u);
  EXPECT_EQ(core.login(eCryptoRoleUser, userCert().data()), 0);
}

}  // namespace
