// What the simulators share of their logs and fault knobs: entries kept or
// only observed, waits that end on an entry or at their time-out, an
// observer that may read the log, and faults counted down.
#include "simroad/event_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "simroad/knobs.h"

namespace {

using Log = simroad::EventLog<std::string>;

TEST(SimEventLogTest, KeepsOrOnlyObserves) {
  for (const bool keep : {true, false}) {
    Log log(keep);
    std::vector<std::string> seen;
    log.setObserver([&](const std::string& e) { seen.push_back(e); });
    log.add(std::string("one"));
    log.add(Log::Entries{"two", "three"});
    log.add(Log::Entries{});
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"})) << keep;
    EXPECT_EQ(log.entries().size(), keep ? 3u : 0u) << keep;
    EXPECT_EQ(log.countIf([](const std::string& e) { return e.find('t') != std::string::npos; }), keep ? 2u : 0u);
    log.clear();
    EXPECT_TRUE(log.entries().empty());
    // Cleared entries are gone for the count too, and new ones still come.
    log.add(std::string("four"));
    EXPECT_EQ(log.entries().size(), keep ? 1u : 0u);
    EXPECT_EQ(seen.size(), 4u);
  }
}

TEST(SimEventLogTest, ObserverMayReadTheLog) {
  Log log;
  std::vector<std::size_t> sizes;
  log.setObserver([&](const std::string&) { sizes.push_back(log.entries().size()); });
  log.add(Log::Entries{"a", "b"});
  // The whole batch is in before the observer hears of it.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2}));
}

TEST(SimEventLogTest, WaitEndsOnTheEntryOrAtItsTimeOut) {
  Log log;
  const auto has = [](const std::string& what) {
    return [what](const Log::Entries& es) {
      for (const auto& e : es)
        if (e == what) return true;
      return false;
    };
  };
  // Neither a negative nor a short time-out waits for what never comes.
  EXPECT_FALSE(log.waitFor(has("never"), -5));
  EXPECT_FALSE(log.waitFor(has("never"), 20));

  std::promise<void> waiting;
  auto waiter = std::async(std::launch::async, [&] {
    waiting.set_value();
    return log.waitFor(has("late"), 30000);
  });
  waiting.get_future().wait();
  log.add(std::string("early"));
  log.add(std::string("late"));
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  // What is already there needs no wait.
  EXPECT_TRUE(log.waitFor(has("early"), 0));
  const auto longer = [](const std::string& e) { return e.size() > 3; };
  EXPECT_TRUE(log.waitForCount(longer, 2, 0));
  EXPECT_FALSE(log.waitForCount(longer, 3, 20));
}

TEST(SimKnobsTest, FaultsCountDown) {
  struct Case {
    int set;
    bool ever;                  // takeOneOrEver rather than takeOne
    std::vector<bool> takes;    // what the next calls give
    int left;                   // the count after them
  };
  const Case cases[] = {
      {0, false, {false, false}, 0},
      {2, false, {true, true, false}, 0},
      {-1, false, {false, false}, -1},  // off, left as it was
      {0, true, {false}, 0},
      {2, true, {true, true, false}, 0},
      {-1, true, {true, true, true}, -1},  // for ever
  };
  for (const Case& c : cases) {
    int left = c.set;
    std::vector<bool> got;
    for (std::size_t i = 0; i < c.takes.size(); ++i)
      got.push_back(c.ever ? simroad::takeOneOrEver(left) : simroad::takeOne(left));
    EXPECT_EQ(got, c.takes) << c.set << " " << c.ever;
    EXPECT_EQ(left, c.left) << c.set << " " << c.ever;
  }
}

}  // namespace
