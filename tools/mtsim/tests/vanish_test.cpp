// A modem that vanishes is the simulator destroyed: its terminal's number
// must not reach another terminal, which a driver reopening the path would
// then meet.
#include <gtest/gtest.h>

#include <string>

#include "mtsim/simulator.h"
#include "zantest/pty_pair.h"

namespace {

TEST(MtsimVanish, TheTerminalsNumberStaysTaken) {
  std::string error;
  auto sim = mtsim::Simulator::open({}, &error);
  ASSERT_TRUE(sim) << error;
  const std::string path = sim->slavePath();
  sim.reset();
  EXPECT_EQ(zantest::vanishedTerminalProblem(path), "");
}

}  // namespace
