// Registered window message numbers: one number per name without case, in
// the registered range, the same from every thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/message.h"
#include "plat/ras.h"

namespace {

TEST(RegisterWindowMessage, OneNumberPerNameWithoutCase) {
  const std::uint32_t a = plat::registerWindowMessage("WindowMessageTestA");
  const std::uint32_t b = plat::registerWindowMessage("WindowMessageTestB");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_GE(b, 0xC000u);
  EXPECT_LE(b, 0xFFFFu);
  EXPECT_NE(a, b);
  struct Case {
    const char* name;
    std::uint32_t expected;
  } cases[] = {
      {"WindowMessageTestA", a},
      {"windowmessagetesta", a},
      {"WINDOWMESSAGETESTB", b},
      {"RasDialEvent", plat::WM_RASDIALEVENT},
      {"rasdialevent", plat::WM_RASDIALEVENT},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::registerWindowMessage(c.name), c.expected) << c.name;
}

TEST(RegisterWindowMessage, ThreadsRacingForTheSameNamesAgree) {
  constexpr int kThreads = 8;
  constexpr int kNames = 50;
  std::vector<std::vector<std::uint32_t>> got(kThreads, std::vector<std::uint32_t>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts the walk at a name of its own.
      for (int i = 0; i < kNames; ++i) {
        const int n = (i + t * 7) % kNames;
        got[t][n] = plat::registerWindowMessage("Raced" + std::to_string(n));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> distinct;
  for (int n = 0; n < kNames; ++n) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][n], got[0][n]) << n;
    EXPECT_NE(got[0][n], 0u);
    distinct.insert(got[0][n]);
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kNames));
}

// Run in a child of its own, started afresh (so no other test registered a
// name first): it uses up the whole range of the process.
int exhaust() {
  std::set<std::uint32_t> seen;
  const std::uint32_t first = plat::registerWindowMessage("Kept");
  seen.insert(first);
  for (int i = 0;; ++i) {
    const std::uint32_t id = plat::registerWindowMessage("Filler" + std::to_string(i));
    if (id == 0) break;
    if (id < 0xC000 || id > 0xFFFF || !seen.insert(id).second) return 1;
  }
  // Every number but the dial-up one, which was never handed out here.
  if (seen.size() != 0x4000 - 1 || seen.count(plat::WM_RASDIALEVENT)) return 2;
  if (plat::registerWindowMessage("Kept") != first) return 3;
  if (plat::registerWindowMessage("RasDialEvent") != plat::WM_RASDIALEVENT) return 4;
  return 0;
}

TEST(RegisterWindowMessage, AFullRangeRefusesNewNamesAndKeepsTheOld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(exhaust()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
