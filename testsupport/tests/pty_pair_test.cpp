// The test pseudo-terminal's far side going away as a modem that vanished.
#include <gtest/gtest.h>

#include "zantest/pty_pair.h"

namespace {

TEST(PtyPair, AClosedMasterKeepsItsNumberTaken) {
  for (int round = 0; round < 3; ++round) {
    zantest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string path = pty.path();
    pty.closeMaster();
    EXPECT_EQ(zantest::vanishedTerminalProblem(path), "") << "round " << round;
  }
}

}  // namespace
