#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "../src/libstate.h"
#include "zan/install.h"
#include "zantest/trace_env.h"

namespace {

using zantest::TraceEnv;
using zantest::TraceLibrary;

TEST(InstallPath, ReadsTheRegistryValue) {
  TraceEnv env(TraceLibrary::Missing, false);
  char buf[64];
  EXPECT_FALSE(GetInstallPath(buf, sizeof buf));  // no key at all
  TraceEnv::productKey().setString("lang", "de");
  EXPECT_FALSE(GetInstallPath(buf, sizeof buf));  // key without the value
  TraceEnv::setInstallPath("");
  EXPECT_FALSE(GetInstallPath(buf, sizeof buf));  // empty counts as not set
  // A relative folder would be taken from wherever the process runs.
  for (const char* relative : {".", "opt/telvane", "..\\telvane", "C:\\Telvane"}) {
    TraceEnv::setInstallPath(relative);
    EXPECT_FALSE(GetInstallPath(buf, sizeof buf)) << relative;
  }

  TraceEnv::setInstallPath("/opt/telvane");
  ASSERT_TRUE(GetInstallPath(buf, sizeof buf));
  EXPECT_STREQ(buf, "/opt/telvane");
  // The buffer must hold the terminator too.
  char exact[13];
  EXPECT_TRUE(GetInstallPath(exact, sizeof exact));
  EXPECT_STREQ(exact, "/opt/telvane");
  char small[12] = "untouched";
  EXPECT_FALSE(GetInstallPath(small, sizeof small));
  EXPECT_STREQ(small, "untouched");
  EXPECT_FALSE(GetInstallPath(nullptr, 64));
  EXPECT_FALSE(GetInstallPath(buf, 0));

  TraceEnv::productKey().setDword("InstallPath", 5);
  EXPECT_FALSE(GetInstallPath(buf, sizeof buf));  // not a string
}

TEST(MainWindow, RecordsTheWindowAndTheCallingThread) {
  TraceEnv env(TraceLibrary::Missing, false);
  std::uint32_t threadId = 0;
  std::thread host([&threadId] {
    SetMainWindow(0x1234);
    threadId = zan::detail::callingThreadId();
  });
  host.join();
  auto& st = zan::detail::libraryState();
  EXPECT_EQ(st.mainWindow.load(), 0x1234u);
  EXPECT_EQ(st.mainThreadId.load(), threadId);
  EXPECT_NE(threadId, zan::detail::callingThreadId());
}

}  // namespace
