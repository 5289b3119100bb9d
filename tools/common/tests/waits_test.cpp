// The waits a simulator offers its tests: whether the driver's side has
// read what the modem wrote, and a look that ends at its time-out.
#include "simroad/waits.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "simroad/pty.h"

namespace {

TEST(SimWaitsTest, DrainedOnceTheDriverSideReadEverything) {
  std::string path, error;
  int master = simroad::openMaster(&path, &error);
  ASSERT_GE(master, 0) << error;
  const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(slave, 0);

  EXPECT_TRUE(simroad::waitDrained(path, 0)) << "nothing written yet";
  ASSERT_EQ(::write(master, "abc", 3), 3);
  EXPECT_FALSE(simroad::waitDrained(path, 20)) << "three bytes unread";
  char buf[8];
  ASSERT_TRUE(simroad::pollUntil([&] { return simroad::readable(slave); }, 10000));
  ASSERT_EQ(::read(slave, buf, sizeof buf), 3);
  EXPECT_TRUE(simroad::waitDrained(path, 10000));

  ::close(slave);
  simroad::closeMaster(&master, path);
  EXPECT_FALSE(simroad::waitDrained(path, 0)) << "no terminal there any more";
}

TEST(SimWaitsTest, PollUntilEndsAtItsTimeOut) {
  int looks = 0;
  EXPECT_TRUE(simroad::pollUntil([&] { return ++looks == 3; }, 10000));
  EXPECT_EQ(looks, 3);
  EXPECT_FALSE(simroad::pollUntil([] { return false; }, 5));
  EXPECT_TRUE(simroad::pollUntil([] { return true; }, -1)) << "what holds needs no time";
}

}  // namespace
