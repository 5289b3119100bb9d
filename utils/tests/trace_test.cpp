#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "plat/memory.h"
#include "zan/trace.h"
#include "zantest/trace_env.h"

namespace {

using zantest::TraceEnv;
using zantest::TraceLibrary;

// What one client's calls reach at one level under one filter. Every row
// makes a fresh client and marks its calls with the row number.
struct FilterCase {
  const char* what;
  std::optional<const char*> components;  // nullopt: no Trace key at all
  const char* component;                  // may be null
  int level;
  bool info, detail, debug, hex;          // an event always reaches
};

TEST(Trace, FilterAndLevelsGateTheForwarders) {
  const FilterCase cases[] = {
      {"no filter key", std::nullopt, "Queue", 3, true, true, true, true},
      {"no filter, null name", std::nullopt, nullptr, 3, true, true, true, true},
      {"empty list", "", "Queue", 3, true, true, true, true},
      {"listed, two blanks", "activerdn  DATATAC", "ActiveRDN", 3, true, true, true, true},
      {"listed, other case", "activerdn  DATATAC", "Datatac", 3, true, true, true, true},
      {"not listed", "activerdn  DATATAC", "Queue", 3, false, false, false, false},
      {"not a whole name", "activerdn  DATATAC", "ActiveQueue", 3, false, false, false, false},
      {"part of a name", "activerdn  DATATAC", "rdn", 3, false, false, false, false},
      {"trace controller", "activerdn", "ZANTRCTL", 3, true, true, true, true},
      {"controller any case", "activerdn", "zantrctl", 3, true, true, true, true},
      {"null name with a list", "activerdn", nullptr, 3, false, false, false, false},
      {"level 0", std::nullopt, "Queue", 0, false, false, false, false},
      {"level 1", std::nullopt, "Queue", 1, true, false, false, false},
      {"level 2", std::nullopt, "Queue", 2, true, true, false, false},
      {"level 3", std::nullopt, "Queue", 3, true, true, true, true},
      {"level out of range", std::nullopt, "Queue", 4, false, false, false, false},
      {"negative level", std::nullopt, "Queue", -1, false, false, false, false},
  };
  TraceEnv env;
  int row = 0;
  for (const auto& c : cases) {
    ++row;
    TraceEnv::setComponents(c.components ? *c.components : nullptr);
    CTrace trace(c.component);
    ASSERT_TRUE(trace.isLoaded()) << c.what;
    TraceEnv::setLevel(c.level);
    std::string tag = "row" + std::to_string(row) + ":";
    EXPECT_EQ(trace.TraceInfo("loc:", "%s info", tag.c_str()) != 0, c.info) << c.what;
    EXPECT_EQ(trace.TraceDetail("loc:", "%s detail", tag.c_str()) != 0, c.detail) << c.what;
    EXPECT_EQ(trace.TraceDebug("loc:", "%s debug", tag.c_str()) != 0, c.debug) << c.what;
    std::string hex = tag + "hex";
    trace.TraceHex(hex.c_str(), "AB", 2);
    EXPECT_EQ(trace.LogErrorMsg(ZAN_EVT_CONFIG_MISSING, tag.c_str(), "%s", "Key"), 1) << c.what;

    EXPECT_EQ(env.logged("TRACE loc: " + tag + " info"), c.info) << c.what;
    EXPECT_EQ(env.logged("TRACE loc: " + tag + " detail"), c.detail) << c.what;
    EXPECT_EQ(env.logged("TRACE loc: " + tag + " debug"), c.debug) << c.what;
    EXPECT_EQ(env.logged("HEX " + hex + " 0000: 41 42"), c.hex) << c.what;
    EXPECT_TRUE(env.logged("EVENT 0x800200CF " + tag + " Required configuration key Key is missing."))
        << c.what;
  }
}

// The filter is decided when the client is made, not at each call.
TEST(Trace, FilterIsDecidedOnce) {
  TraceEnv env;
  TraceEnv::setComponents("Queue");
  CTrace queue("Queue");
  TraceEnv::setComponents("Other");
  EXPECT_TRUE(queue.isEnabled());
  EXPECT_FALSE(CTrace("Queue").isEnabled());
  EXPECT_NE(queue.TraceInfo("q:", "still on"), 0);
  EXPECT_TRUE(env.logged("TRACE q: still on"));
}

TEST(Trace, LongFilterListsAreReadUpToTheirLimit) {
  TraceEnv env;
  // 1021 characters and the terminator fill the buffer exactly.
  std::string fits(1021 - 6, 'x');
  fits += " Queue";
  TraceEnv::setComponents(fits.c_str());
  EXPECT_TRUE(CTrace("Queue").isEnabled());
  EXPECT_FALSE(CTrace("Other").isEnabled());
  // One more and the read fails: the filter is dropped, as with no list.
  std::string tooLong = "y" + fits;
  TraceEnv::setComponents(tooLong.c_str());
  EXPECT_TRUE(CTrace("Other").isEnabled());
}

TEST(Trace, EventsAndMessagesUseTheMessageTable) {
  TraceEnv env;
  CTrace trace("Queue");
  // Each code formatted through FormatMsg with its documented inserts.
  char* t = trace.FormatMsg(ZAN_EVT_SYSCALL_FAILED, "%d%s", 2, "CreateFile");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "System call CreateFile failed with error 2.");
  plat::LocalFree(t);
  t = trace.FormatMsg(ZAN_EVT_STARTUP_FAILED, "%s%d", "OpenPort", 5);
  EXPECT_STREQ(t, "Start-up step OpenPort failed with result 5.");
  plat::LocalFree(t);
  t = trace.FormatMsg(ZAN_EVT_OUT_OF_MEMORY, nullptr);
  EXPECT_STREQ(t, "Out of memory.");
  plat::LocalFree(t);
  t = trace.FormatMsg(ZAN_EVT_UNEXPECTED, nullptr);
  EXPECT_STREQ(t, "Unexpected call or error.");
  plat::LocalFree(t);
  t = trace.FormatMsg(ZAN_EVT_EXCEPTION, "%s%08X%s%08X", "/opt/x/zansvc", 0xC0000005u, "Access Violation", 0x1234u);
  EXPECT_STREQ(t, "Exception in /opt/x/zansvc: code C0000005 (Access Violation) at address 00001234.");
  plat::LocalFree(t);
  // A code the table does not know shows as the code and its inserts.
  t = trace.FormatMsg(0x80021234u, "%s%d", "a", 7);
  EXPECT_STREQ(t, "Event 0x80021234: a, 7");
  plat::LocalFree(t);

  EXPECT_EQ(trace.LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, "port.cpp,12:", "%d%s", 5, "ReadFile"), 1);
  EXPECT_TRUE(env.logged("EVENT 0x80020003 port.cpp,12: System call ReadFile failed with error 5."));
}

TEST(Trace, LocationNamesTheFileAndLine) {
  int line = __LINE__ + 1;
  std::string here = ZAN_LOCATION;
  EXPECT_EQ(here, "trace_test.cpp," + std::to_string(line) + ":");
  EXPECT_STREQ(CTrace::formatLocation("C:\\src\\utils\\queue.cpp", 7), "queue.cpp,7:");
  EXPECT_STREQ(CTrace::formatLocation("/src/a\\b/serial.cpp", 1), "serial.cpp,1:");
  EXPECT_STREQ(CTrace::formatLocation("plain.cpp", 0), "plain.cpp,0:");
  std::string longName(400, 'n');
  const char* cut = CTrace::formatLocation(longName.c_str(), 1);
  EXPECT_EQ(std::strlen(cut), static_cast<std::size_t>(CTrace::kLocationSize - 1));
}

// Each thread formats into a buffer of its own, so a client shared by two
// threads never traces the other thread's location.
TEST(Trace, LocationBufferIsPerThread) {
  TraceEnv env;
  CTrace shared("Queue");
  TraceEnv::setLevel(1);
  auto worker = [&shared](int id) {
    for (int i = 0; i < 200; ++i) {
      const char* loc = CTrace::formatLocation(id == 1 ? "one.cpp" : "two.cpp", id);
      std::this_thread::yield();
      shared.TraceInfo(loc, "thread %d", id);
    }
  };
  std::thread a(worker, 1);
  std::thread b(worker, 2);
  a.join();
  b.join();
  int ones = 0;
  int twos = 0;
  for (const auto& line : env.logLines()) {
    if (line.find("TRACE one.cpp,1: thread 1") != std::string::npos) ++ones;
    else if (line.find("TRACE two.cpp,2: thread 2") != std::string::npos) ++twos;
    else ADD_FAILURE() << "mixed line: " << line;
  }
  EXPECT_EQ(ones, 200);
  EXPECT_EQ(twos, 200);
  EXPECT_NE(CTrace::location(), nullptr);
}

TEST(Trace, WithoutTheLibraryEveryForwarderReturnsAtOnce) {
  TraceEnv env(TraceLibrary::Missing);
  CTrace trace("Queue");
  EXPECT_FALSE(trace.isLoaded());
  EXPECT_TRUE(trace.isEnabled());
  EXPECT_EQ(trace.TraceInfo("l:", "x"), 0);
  EXPECT_EQ(trace.TraceDebug("l:", "x"), 0);
  trace.TraceHex("l:", "x", 1);
  EXPECT_EQ(trace.LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, "l:", nullptr), 1);
  EXPECT_EQ(trace.FormatMsg(ZAN_EVT_OUT_OF_MEMORY, nullptr), nullptr);
  trace.Flush();
  EXPECT_FALSE(std::filesystem::exists(env.logPath()));

  // A failed load is tried again by the next client.
  env.installLibrary(TraceLibrary::Complete);
  CTrace later("Queue");
  EXPECT_TRUE(later.isLoaded());
  EXPECT_EQ(later.LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, "l:", nullptr), 1);
  EXPECT_TRUE(env.logged("EVENT 0xC0020002 l: Out of memory."));
}

// A library lacking entry points: only those that were bound are called.
TEST(Trace, AnIncompleteLibraryIsCalledOnlyWhereBound) {
  TraceEnv env(TraceLibrary::Incomplete);
  CTrace trace("Queue");
  ASSERT_TRUE(trace.isLoaded());
  TraceEnv::setLevel(3);
  EXPECT_EQ(trace.TraceInfo("l:", "lost"), 0);
  EXPECT_EQ(trace.LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, "l:", nullptr), 1);
  EXPECT_EQ(trace.FormatMsg(ZAN_EVT_OUT_OF_MEMORY, nullptr), nullptr);
  trace.Flush();
  trace.TraceHex("hex:", "\x01\x7f", 2);
  EXPECT_TRUE(env.logged("HEX hex: 0000: 01 7F"));
  EXPECT_FALSE(env.logged("lost"));
}

TEST(Trace, LibraryIsLoadedOncePerProcess) {
  TraceEnv env;
  plat::HMODULE first = GetTraceDLLHandle();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetTraceDLLHandle(), first);
  // It stays loaded when its clients go.
  { CTrace a("A"); }
  EXPECT_EQ(GetTraceDLLHandle(), first);
  Dl_info info{};
  ASSERT_NE(::dladdr(plat::getProcAddress(first, "trace"), &info), 0);
  EXPECT_EQ(std::string(info.dli_fname), env.install() + "/zantrace.so");
}

// Code is not loaded from an install folder that other users can write;
// the process says so once instead of going quiet without a word.
TEST(Trace, TheLibraryIsNotLoadedFromAFolderOthersCanWrite) {
  TraceEnv env;
  ASSERT_EQ(chmod(env.install().c_str(), 0777), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetTraceDLLHandle(), nullptr);
  CTrace trace("Queue");
  EXPECT_FALSE(trace.isLoaded());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the trace library is not loaded"), std::string::npos) << said;
  EXPECT_NE(said.find(env.install() + "\" can be written by other users"), std::string::npos) << said;
  EXPECT_EQ(said.find("the trace library", said.find("the trace library") + 1), std::string::npos) << said;  // once
}

TEST(Trace, InstallPathWithTrailingSeparatorIsUsedAsIs) {
  TraceEnv env;
  TraceEnv::setInstallPath(env.install() + "/");
  CTrace trace("Queue");
  ASSERT_TRUE(trace.isLoaded());
  EXPECT_NE(trace.TraceInfo("s:", "slash"), 0);
  EXPECT_TRUE(env.logged("TRACE s: slash"));
}

// Without an install path the library is looked for by its bare name on the
// normal search path: here that finds the build's install folder. Only
// loaded, never traced to, so nothing is written there.
TEST(Trace, WithoutInstallPathTheBareNameIsSearched) {
  TraceEnv env(TraceLibrary::Complete, false);
  plat::HMODULE handle = GetTraceDLLHandle();
  ASSERT_NE(handle, nullptr);
  Dl_info info{};
  ASSERT_NE(::dladdr(plat::getProcAddress(handle, "trace"), &info), 0);
  EXPECT_EQ(std::filesystem::path(info.dli_fname).parent_path(),
            std::filesystem::path(ZAN_INSTALL_DIR));
}

TEST(Trace, AssertionIsLoggedAndFlushed) {
  TraceEnv env;
  TraceEnv::setComponents("Queue");  // "LOG" is not listed: events bypass the filter
  plat::HMODULE lib = GetTraceDLLHandle();
  auto on = reinterpret_cast<void (*)()>(plat::getProcAddress(lib, "setBufferingOn"));
  ASSERT_NE(on, nullptr);
  on();
  ZanLogAssertError("C:\\zan\\utils\\activequeue.cpp", 321);
  EXPECT_TRUE(env.logged("EVENT 0xC0020005 activequeue.cpp,321: Assertion failed."));
  ZanLogAssertError("/src/utils/queue.cpp", 9);
  EXPECT_TRUE(env.logged("EVENT 0xC0020005 queue.cpp,9: Assertion failed."));
}

TEST(Trace, ClientTakesThePlatformId) {
  TraceEnv env;
  EXPECT_EQ(CTrace("Queue").platformId(), plat::VER_PLATFORM_WIN32_NT);
}

}  // namespace
