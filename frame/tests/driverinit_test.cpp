// What DriverInit does alike in every framed driver: a call without one of
// the frame's pointers is refused before the driver is made, a failed or
// out-of-memory start hands nothing over, and a started driver reaches the
// frame with its two queues.
#include "driverinit.h"

#include <gtest/gtest.h>

#include <new>

#include "zan/activequeue.h"
#include "zan/serializer.h"

namespace {

struct InitCall {
  Serializer serializer;
  ActiveQueue events;
  ActiveQueue packets;
  void* driver = reinterpret_cast<void*>(0x1);  // stale: must be cleared
  ActiveQueue* control = nullptr;
  ActiveQueue* data = nullptr;
  int starts = 0;
};

// Which of the frame's pointers a case leaves out.
enum class Missing { Serializer, Driver, Events, Packets, Control, Data };

TEST(DriverInitHelper, RefusesAMissingPointerWithoutStarting) {
  for (const Missing missing :
       {Missing::Serializer, Missing::Driver, Missing::Events, Missing::Packets, Missing::Control, Missing::Data}) {
    SCOPED_TRACE(static_cast<int>(missing));
    InitCall c;
    int owned = 0;
    const int r = RunDriverInit(missing == Missing::Serializer ? nullptr : &c.serializer,
                                missing == Missing::Driver ? nullptr : &c.driver,
                                missing == Missing::Events ? nullptr : &c.events,
                                missing == Missing::Packets ? nullptr : &c.packets,
                                missing == Missing::Control ? nullptr : &c.control,
                                missing == Missing::Data ? nullptr : &c.data, [&]() -> StartedDriver {
                                  ++c.starts;
                                  return {&owned, &c.events, &c.packets};
                                });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c.starts, 0);
    if (missing != Missing::Driver) {
      EXPECT_EQ(c.driver, nullptr);
    }
    EXPECT_EQ(c.control, nullptr);
    EXPECT_EQ(c.data, nullptr);
  }
}

TEST(DriverInitHelper, AFailedStartHandsNothingOver) {
  struct Case {
    const char* name;
    bool outOfMemory;  // else the start reports its failure
  };
  for (const Case& f : {Case{"failed", false}, Case{"out of memory", true}}) {
    SCOPED_TRACE(f.name);
    InitCall c;
    const int r = RunDriverInit(&c.serializer, &c.driver, &c.events, &c.packets, &c.control, &c.data,
                                [&]() -> StartedDriver {
                                  ++c.starts;
                                  if (f.outOfMemory) throw std::bad_alloc();
                                  return {};
                                });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c.starts, 1);
    EXPECT_EQ(c.driver, nullptr);
    EXPECT_EQ(c.control, nullptr);
    EXPECT_EQ(c.data, nullptr);
  }
}

TEST(DriverInitHelper, AStartedDriverReachesTheFrameWithItsQueues) {
  InitCall c;
  int owned = 0;
  ActiveQueue control;
  ActiveQueue data;
  const int r = RunDriverInit(&c.serializer, &c.driver, &c.events, &c.packets, &c.control, &c.data,
                              [&]() -> StartedDriver {
                                ++c.starts;
                                return {&owned, &control, &data};
                              });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.starts, 1);
  EXPECT_EQ(c.driver, &owned);
  EXPECT_EQ(c.control, &control);
  EXPECT_EQ(c.data, &data);
}

}  // namespace
