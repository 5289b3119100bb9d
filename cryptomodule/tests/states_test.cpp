/*
 * Checks the module's state machine. enter() drives a fresh kpt::Module to a starting state
 * through powerUp, shutdown, startup and login. A parameterized test then runs every kTable row
 * for that state and compares the returned code, the state afterwards and the last error. Other
 * tests use the module's seams to corrupt the self-test vector or exhaust memory, and show that
 * state 8 then freezes the calls. One test forks a child that loads the real library through
 * ModuleApi to check the state its load leaves.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "module_api.h"
#include "module_fixture.h"

namespace {

using kpttest::Bytes;
using kpttest::officerCert;
using kpttest::userCert;

// Brings a fresh core to a state along the paths callers take.
void enter(kpt::Module& m, std::uint32_t state) {
  // State 1 is the only state reached without powerUp. Every other case starts from the state
  // powerUp leaves, and the default case checks that state (6) as it is.
  if (state == 1) return;  // never powered up
  m.powerUp();
  switch (state) {
    case 2: m.shutdown(); break;
    // State 3 is reached only by stopping and starting again after the power-up, and state 4 adds
    // an officer login on top of that.
    case 3: m.shutdown(); m.startup(); break;
    case 4: m.shutdown(); m.startup(); m.login(eCryptoRoleOfficer, officerCert().data()); break;
    // A login straight after the power-up gives 5 for the officer and 7 for the user. An officer
    // login from 3 gives 4 instead.
    case 5: m.login(eCryptoRoleOfficer, officerCert().data()); break;
    case 7: m.login(eCryptoRoleUser, userCert().data()); break;
    default: break;
  }
  // ASSERT_EQ in a void helper only returns from enter(), so the calling test keeps running on a
  // module in the wrong state.
  ASSERT_EQ(m.state(), state);
}

// The test finds a call by comparing its name with Row::call as text.
struct Call {
  const char* name;
  std::function<int(kpt::Module&)> run;
};

// Built once, on first use. A row's call must match one of these names exactly, or the test's
// inner loop finds nothing to run for that row.
const std::vector<Call>& calls() {
  static const std::vector<Call> all = {
      {"startup", [](kpt::Module& m) { return m.startup(); }},
      {"shutdown", [](kpt::Module& m) { return m.shutdown(); }},
      {"logout", [](kpt::Module& m) { return m.logout(); }},
      {"selftests", [](kpt::Module& m) { return m.runSelfTests(); }},
      {"login-user", [](kpt::Module& m) { return m.login(eCryptoRoleUser, userCert().data()); }},
      {"login-officer", [](kpt::Module& m) { return m.login(eCryptoRoleOfficer, officerCert().data()); }},
      {"digest", [](kpt::Module& m) {
         // The context pointer is local to the lambda, so whatever digestInit stores in it is not
         // kept.
         eCryptoDigestContext* d = nullptr;
         return m.digestInit(&d, ECRYPTO_DIGEST_SHA1);
       }},
  };
  return all;
}

// Describes one expected transition: from state, running call returns code and leaves the module
// in after.
struct Row {
  std::uint32_t state;
  const char* call;
  int code;
  std::uint32_t after;
};

// Every state a caller can reach, against every call that moves the state.
const Row kTable[] = {
    {1, "startup", 303, 1},       {1, "shutdown", 0, 2},         {1, "logout", 303, 8},
    {1, "selftests", 303, 1},     {1, "login-user", 303, 8},     {1, "login-officer", 303, 8},
    {1, "digest", 315, 1},
    {2, "startup", 0, 3},         {2, "shutdown", 303, 2},       {2, "logout", 303, 2},
    {2, "selftests", 303, 2},     {2, "login-user", 303, 2},     {2, "login-officer", 303, 2},
    {2, "digest", 315, 2},
    {3, "startup", 303, 3},       {3, "shutdown", 0, 2},         {3, "logout", 303, 3},
    {3, "selftests", 303, 3},     {3, "login-user", 301, 3},     {3, "login-officer", 0, 4},
    {3, "digest", 315, 3},
    {4, "startup", 303, 4},       {4, "shutdown", 0, 2},         {4, "logout", 0, 3},
    {4, "selftests", 0, 5},       {4, "login-user", 301, 4},     {4, "login-officer", 0, 4},
    {4, "digest", 315, 4},
    {5, "startup", 303, 5},       {5, "shutdown", 0, 2},         {5, "logout", 0, 6},
    {5, "selftests", 0, 5},       {5, "login-user", 0, 7},       {5, "login-officer", 0, 5},
    {5, "digest", 315, 5},
    {6, "startup", 303, 6},       {6, "shutdown", 0, 2},         {6, "logout", 0, 6},
    {6, "selftests", 301, 6},     {6, "login-user", 0, 7},       {6, "login-officer", 0, 5},
    {6, "digest", 315, 6},
    {7, "startup", 303, 7},       {7, "shutdown", 0, 2},         {7, "logout", 0, 6},
    {7, "selftests", 301, 7},     {7, "login-user", 0, 7},       {7, "login-officer", 0, 5},
    {7, "digest", 0, 7},
};

// One instance per starting state, so the table's rows run in parallel.
class ModuleStateTable : public ::testing::TestWithParam<std::uint32_t> {};

// Each row gets its own new module, so rows never share state. For example, row {4, "logout", 0,
// 3} powers up, shuts down, starts up and logs in the officer, then expects logout to return 0 and
// leave state 3.
TEST_P(ModuleStateTable, EveryCallFromThisState) {
  for (const Row& row : kTable) {
    if (row.state != GetParam()) continue;
    SCOPED_TRACE(std::to_string(row.state) + " " + row.call);
    kpt::Module m;
    enter(m, row.state);
    for (const Call& c : calls()) {
      if (std::string(c.name) != row.call) continue;
      EXPECT_EQ(c.run(m), row.code);
      EXPECT_EQ(m.state(), row.after);
      // A successful self-test run is the only case where the last error differs from the returned
      // code: it holds ECRYPTO_PROGRESS_DONE. A refused run such as {6, "selftests", 301, 6} still
      // expects 301 there.
      bool tested = std::string(row.call) == "selftests" && row.code == 0;
      EXPECT_EQ(m.getLastError(), tested ? ECRYPTO_PROGRESS_DONE : row.code);
    }
  }
}

// Starting states 1 to 7. Other tests below cover state 8, which enter() has no path to.
INSTANTIATE_TEST_SUITE_P(States, ModuleStateTable, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u));

// The same case as row {5, "selftests", 0, 5}, checked on its own: the officer's run keeps state 5
// and leaves the progress code as the last error.
TEST(ModuleStates, OfficerTestsLeaveTheLastProgressCode) {
  kpt::Module m;
  enter(m, 5);
  EXPECT_EQ(m.runSelfTests(), 0);
  EXPECT_EQ(m.state(), 5u);
  EXPECT_EQ(m.getLastError(), ECRYPTO_PROGRESS_DONE);
}

// All 26 functions, with arguments that would otherwise be answered.
std::vector<std::function<int(kpt::Module&)>> everyFunction() {
  // These are static so the lambdas can reach them without captures, and their values carry over
  // from one call to the next.
  static std::uint8_t buf[64];
  static std::uint32_t len = sizeof buf;
  static eCryptoDigestContext* d = nullptr;
  static eCryptoKey* k = nullptr;
  static eCryptoKeyPair* p = nullptr;
  static eCryptoKeyPair* q = nullptr;
  return {
      [](kpt::Module& m) { return m.startup(); },
      [](kpt::Module& m) { return m.shutdown(); },
      [](kpt::Module& m) { return m.login(eCryptoRoleUser, userCert().data()); },
      [](kpt::Module& m) { return m.logout(); },
      [](kpt::Module& m) { return m.getLastError(); },
      [](kpt::Module& m) { return m.runSelfTests(); },
      [](kpt::Module& m) { return m.digestInit(&d, 0); },
      [](kpt::Module& m) { return m.digestUpdate(d, buf, 4); },
      [](kpt::Module& m) { return m.digestFinal(d, buf, 20); },
      [](kpt::Module& m) { return m.destroyDigest(&d); },
      [](kpt::Module& m) { return m.encrypt(k, 5, buf, 16, buf, 16, buf, &len); },
      [](kpt::Module& m) { return m.decrypt(k, 5, buf, 16, buf, 16, buf, &len); },
      [](kpt::Module& m) { return m.generateKey(&k, 16); },
      [](kpt::Module& m) { return m.importKey(&k, buf, 16); },
      [](kpt::Module& m) { return m.destroyKey(&k); },
      [](kpt::Module& m) { return m.wrapKey(k, 0, k, buf, &len); },
      [](kpt::Module& m) { return m.unwrapKey(k, 0, buf, 24, &k); },
      [](kpt::Module& m) { return m.generateKeyPair(&p, &q, 0, 512); },
      [](kpt::Module& m) { return m.importPublicKey(&p, buf, 16); },
      [](kpt::Module& m) { return m.importPrivateKey(&p, buf, 16); },
      [](kpt::Module& m) { return m.exportPublicKey(p, buf, &len); },
      [](kpt::Module& m) { return m.exportPrivateKey(p, buf, &len); },
      [](kpt::Module& m) { return m.destroyPublicKey(&p); },
      [](kpt::Module& m) { return m.destroyPrivateKey(&p); },
      [](kpt::Module& m) { return m.digitalSign(p, 0, buf, 4, buf, &len); },
      [](kpt::Module& m) { return m.digitalVerify(p, 0, buf, 4, buf, 40); },
  };
}

// A corrupted self-test vector makes powerUp end in state 8. After that, each of the 26 functions,
// getLastError included, must answer ECRYPTO_E_SELF_TEST and leave the state at 8.
TEST(ModuleStates, ACorruptedVectorFailsThePowerUpAndFreezesEveryFunction) {
  kpt::Module m;
  m.seams().corruptSelfTestVector = true;
  m.powerUp();
  EXPECT_EQ(m.state(), 8u);
  auto functions = everyFunction();
  // Checks the count so that a dropped entry fails here rather than quietly shortening the loop.
  ASSERT_EQ(functions.size(), 26u);
  for (std::size_t i = 0; i < functions.size(); ++i) {
    EXPECT_EQ(functions[i](m), ECRYPTO_E_SELF_TEST) << "function " << i;
    EXPECT_EQ(m.state(), 8u);
  }
}

// A digest context is opened in state 7, then the officer login moves the module to 5 so the
// self-tests can run. With the vector corrupted they fail, the module goes to 8 and handleCount
// drops to 0, so the open context is gone as well.
TEST(ModuleStates, AFailedOfficerTestFreezesTheModuleWithItsHandlesGone) {
  kpt::Module m;
  enter(m, 7);
  eCryptoDigestContext* d = nullptr;
  ASSERT_EQ(m.digestInit(&d, 0), 0);
  ASSERT_EQ(m.login(eCryptoRoleOfficer, officerCert().data()), 0);
  m.seams().corruptSelfTestVector = true;
  EXPECT_EQ(m.runSelfTests(), ECRYPTO_E_SELF_TEST);
  EXPECT_EQ(m.state(), 8u);
  EXPECT_EQ(m.handleCount(), 0u);
  // State 8 is final: the last error stays what it was when the module failed.
  EXPECT_EQ(m.shutdown(), ECRYPTO_E_SELF_TEST);
  EXPECT_EQ(m.startup(), ECRYPTO_E_SELF_TEST);
  EXPECT_EQ(m.login(eCryptoRoleUser, userCert().data()), ECRYPTO_E_SELF_TEST);
  EXPECT_EQ(m.state(), 8u);
}

// failAllocationAfter = 0 makes the next allocation fail. generateKey then returns
// ECRYPTO_E_MEMORY, leaves k null and freezes the module in 8 with no handles. Setting the seam
// back to -1 does not lift the freeze: later calls still answer ECRYPTO_E_MEMORY.
TEST(ModuleStates, ExhaustedMemoryFreezesTheModuleWith318) {
  kpt::Module m;
  enter(m, 7);
  eCryptoDigestContext* d = nullptr;
  ASSERT_EQ(m.digestInit(&d, 0), 0);
  m.seams().failAllocationAfter = 0;
  eCryptoKey* k = nullptr;
  EXPECT_EQ(m.generateKey(&k, 16), ECRYPTO_E_MEMORY);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(m.state(), 8u);
  EXPECT_EQ(m.handleCount(), 0u);
  m.seams().failAllocationAfter = -1;
  EXPECT_EQ(m.digestUpdate(d, reinterpret_cast<const std::uint8_t*>("x"), 1), ECRYPTO_E_MEMORY);
  EXPECT_EQ(m.shutdown(), ECRYPTO_E_MEMORY);
}

// From 6, the first shutdown succeeds and the second answers ECRYPTO_E_STATE. Startup, officer
// login and self-tests then work again, and logout from 5 returns the module to 6, as the table
// has it.
TEST(ModuleStates, ShutdownTwiceThenStartAgain) {
  kpt::Module m;
  enter(m, 6);
  EXPECT_EQ(m.shutdown(), 0);
  EXPECT_EQ(m.shutdown(), ECRYPTO_E_STATE);
  EXPECT_EQ(m.startup(), 0);
  EXPECT_EQ(m.login(eCryptoRoleOfficer, officerCert().data()), 0);
  EXPECT_EQ(m.runSelfTests(), 0);
  EXPECT_EQ(m.logout(), 0);
  EXPECT_EQ(m.state(), 6u);
  EXPECT_EQ(m.login(eCryptoRoleUser, userCert().data()), 0);
}

// The real library, loaded in a child process as an outside caller loads it:
// the power-up runs from the library's constructor and leaves state 6.
TEST(ModuleLoad, TheLoadRunsThePowerUpAndLeavesTheModuleOperational) {
  // The fork lets the library's load and its load-time power-up run in a process of their own. The
  // child reports back only through its exit status.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Each failed check sets its own bit, so the exit status shows which checks failed. The bits
    // add up to at most 31, which keeps 100 distinct for an incomplete API.
    int failures = 0;
    {
      kpttest::ModuleApi api;
      if (!api.complete()) _exit(100);
      if (api.eCryptoGetLastError() != 0) failures |= 1;
      if (api.eCryptoLogout() != 0) failures |= 2;         // state 6 stays 6
      if (api.eCryptoStartup() != 303) failures |= 4;      // not stopped
      if (api.eCryptoRunSelfTests() != 301) failures |= 8;  // nobody is an officer
      if (api.eCryptoLogin(eCryptoRoleUser, userCert().data()) != 0) failures |= 16;
    }
    // _exit skips the atexit handlers and static destructors the child inherited from the test
    // process. api has already been destroyed, at the end of the inner scope.
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal fails here rather than being read as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
