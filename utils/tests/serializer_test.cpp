/*
 * Checks the Serializer from outside: objects bound with init and queued by activate have their
 * handlers run on one thread other than the test's, in activation order, once start is called,
 * while stop, exit and delete decide what happens to pending work. Tests reach the serializer's
 * lock, work event and flags through SerializerTestAccess, probe the lock from a second thread
 * with lockFreeForOthers, and poll with eventually for work done on the serializer thread. Several
 * tests bind an ActiveQueue to the serializer to check that deleting the serializer finishes even
 * when a handler or timer on its thread sends to a window of the deleting thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/clock.h"
#include "plat/message.h"
#include "serializer_support.h"
#include "zan/activequeue.h"
#include "zan/serializer.h"

namespace {

using zantest::eventually;
using zantest::lockFreeForOthers;
using zantest::RecordingObject;

TEST(Serializer, TenActivationsBeforeTheWakeRunTheHandlerOnce) {
  Serializer s;
  ASSERT_EQ(s.init(), 1);
  RecordingObject obj(1), marker(2);
  obj.init(&s);
  marker.init(&s);
  // All ten activations come before start, and the test expects them to leave one pending run of
  // obj, not ten.
  for (int i = 0; i < 10; ++i) obj.activate();
  marker.activate();
  ASSERT_EQ(s.start(), 1);
  // Handlers run in activation order: once the marker ran, every run of obj
  // that was queued has happened.
  ASSERT_TRUE(eventually([&] { return marker.runs.load() == 1; }));
  EXPECT_EQ(obj.runs.load(), 1);
  s.exit();
}

TEST(Serializer, AnObjectActivatedWhileStoppedRunsOnStart) {
  plat::ManualClock clock;  // no idle time-out runs the loop behind our back
  Serializer s;
  ASSERT_EQ(s.init(), 1);
  RecordingObject obj(1);
  obj.init(&s);
  obj.activate();
  // Stopped: the activation signals no work.
  EXPECT_EQ(plat::waitForSingle(SerializerTestAccess::state(s).workEvent, 0), plat::WAIT_TIMEOUT);
  EXPECT_EQ(obj.runs.load(), 0);
  s.start();
  ASSERT_TRUE(eventually([&] { return obj.runs.load() == 1; }));
  s.exit();
}

TEST(Serializer, TheIdleTimeoutRunsWorkWhoseWakeWasLost) {
  plat::ManualClock clock;
  Serializer s;
  ASSERT_EQ(s.init(), 1);
  RecordingObject obj(1);
  obj.init(&s);
  obj.activate();  // stopped: no wake
  // Clearing the stopped flag without setting the work event models a wake that was lost: only the
  // idle time-out can now find the work.
  SerializerTestAccess::state(s).stopped.store(false);  // running, but nobody woke the thread
  // The idle wait is 1000 ms of the manual clock: after 999 the thread is waiting on the clock
  // again with nothing run, and the last 1 ms reaches the time-out that runs obj.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(999);
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  EXPECT_EQ(obj.runs.load(), 0);
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return obj.runs.load() == 1; }));
  s.exit();
}

TEST(Serializer, StopThenActivationsThenStartDeliverInActivationOrder) {
  std::vector<int> journal;
  std::mutex mu;
  Serializer s;
  ASSERT_EQ(s.init(), 1);
  // Start followed by stop leaves a thread that exists but is stopped, so the five activations
  // below stay pending until the second start.
  s.start();
  s.stop();
  std::vector<std::unique_ptr<RecordingObject>> objs;
  for (int tag : {3, 1, 4, 5, 2}) {
    objs.push_back(std::make_unique<RecordingObject>(tag, &journal, &mu));
    objs.back()->init(&s);
    objs.back()->activate();
  }
  s.start();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(mu);
    return journal.size() == 5;
  }));
  EXPECT_EQ(journal, (std::vector<int>{3, 1, 4, 5, 2}));
  // Every handler ran on the same thread, and that thread is not the test's.
  for (auto& o : objs) EXPECT_EQ(o->runThread.load(), objs[0]->runThread.load());
  EXPECT_NE(objs[0]->runThread.load(), plat::currentThreadId());
  s.exit();
}

TEST(Serializer, ExitOnASerializerNeverInitialisedChangesNothing) {
  Serializer s;
  s.exit();
  // An exit before init must neither take the lock nor mark the serializer initialised or create a
  // thread, so init still succeeds afterwards.
  EXPECT_TRUE(lockFreeForOthers(s));
  EXPECT_FALSE(SerializerTestAccess::state(s).initialised.load());
  EXPECT_EQ(SerializerTestAccess::state(s).thread, nullptr);
  // Still usable.
  EXPECT_EQ(s.init(), 1);
  s.exit();
}

// Records its exit calls: how often, on which thread, whether the
// serializer's lock was held.
class ExitRecorder : public RecordingObject {
 public:
  // Tag 0 and no journal: only the exit calls are recorded.
  ExitRecorder(Serializer& s) : RecordingObject(0), s_(s) {}
  void exit() override {
    ++exits;
    exitThread = plat::currentThreadId();
    // lockFreeForOthers tries the lock from a new thread, so a failure means the lock is held
    // while exit runs.
    lockHeld = !lockFreeForOthers(s_);
    // Chains to the base exit so the object leaves the serializer as it would without the
    // override.
    ActiveObject::exit();
  }
  int exits = 0;
  std::uint32_t exitThread = 0;
  bool lockHeld = false;

 private:
  Serializer& s_;
};

TEST(Serializer, ExitCallsEachPendingObjectsExitOnceOnTheCallingThreadUnderTheLock) {
  Serializer s;
  ASSERT_EQ(s.init(), 1);  // stays stopped: both stay pending
  ExitRecorder a(s), b(s);
  a.init(&s);
  b.init(&s);
  a.activate();
  b.activate();
  // The serializer was never started, so both objects are still pending and exit must hand them
  // their exit calls instead of their handlers.
  s.exit();
  for (ExitRecorder* r : {&a, &b}) {
    EXPECT_EQ(r->exits, 1);
    EXPECT_EQ(r->exitThread, plat::currentThreadId());
    EXPECT_TRUE(r->lockHeld);
    EXPECT_EQ(r->runs.load(), 0);
  }
  EXPECT_TRUE(lockFreeForOthers(s));
  // Objects already handled by the first exit are not called again.
  s.exit();  // a second exit finds nothing to do
  EXPECT_EQ(a.exits, 1);
}

TEST(Serializer, ExitAndDeleteTakeAnObjectOutOfTheReadyQueue) {
  struct Case {
    const char* name;
    bool exitFirst;
  };
  for (const Case c : {Case{"exit, then delete", true}, Case{"delete while activated", false}}) {
    Serializer s;
    ASSERT_EQ(s.init(), 1);
    auto doomed = std::make_unique<RecordingObject>(1);
    RecordingObject marker(2);
    doomed->init(&s);
    marker.init(&s);
    doomed->activate();
    // The first case detaches the object with exit before deleting it; the second relies on the
    // destructor alone to take an object out of the queue while it is still activated.
    if (c.exitFirst) doomed->exit();
    doomed.reset();
    marker.activate();
    s.start();
    // Were the deleted object still queued, its handler would run on freed
    // memory before the marker's.
    ASSERT_TRUE(eventually([&] { return marker.runs.load() == 1; })) << c.name;
    s.exit();
  }
}

TEST(Serializer, InitFailsWithoutAThreadAndWhenRepeated) {
  {
    Serializer s;
    // The next thread start fails, so init must report 0 and leave the serializer uninitialised.
    plat::Thread::failNextStartForTest();
    EXPECT_EQ(s.init(), 0);
    EXPECT_FALSE(SerializerTestAccess::state(s).initialised.load());
  }
  Serializer s;
  EXPECT_EQ(s.init(), 1);
  // A second init on a serializer that is already initialised returns 0.
  EXPECT_EQ(s.init(), 0);
}

// A message number in the user range, used only to count the sends served by the test windows.
constexpr std::uint32_t kHello = plat::WM_USER + 10;

TEST(Serializer, DeletingFromAWindowThreadWhileAHandlerSendsToItCompletes) {
  std::atomic<int> served{0};
  plat::Event handlerStarted(plat::Event::ManualReset);
  std::atomic<plat::HWND> window{0};
  // The window belongs to this thread, so a send to it completes only while this thread dispatches
  // messages.
  window = plat::createWindow([&](plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM) {
    if (msg == kHello) ++served;
    return plat::LRESULT(0);
  });
  struct Ctx {
    std::atomic<plat::HWND>* window;
    plat::Event* started;
  } ctx{&window, &handlerStarted};
  // On the heap because deleting it is the step under test.
  auto* s = new Serializer;
  ASSERT_EQ(s->init(), 1);
  s->start();
  ActiveQueue q;
  ASSERT_EQ(q.init(
                [](void* c, QueueItem* item, bool) {
                  auto* x = static_cast<Ctx*>(c);
                  delete item;
                  x->started->set();
                  plat::sendMessage(x->window->load(), kHello, 0, 0);  // blocks until we serve it
                },
                &ctx, s),
            1);
  q.putLast(new QueueItem);
  // Waits at most 10000 ms for the handler to start; from then on the handler holds the serializer
  // lock until its send is served.
  ASSERT_EQ(plat::waitForSingle(handlerStarted, 10000), plat::WAIT_OBJECT_0);
  // The handler holds the serializer lock and waits for this thread: the
  // delete must serve the send while it waits.
  delete s;
  EXPECT_EQ(served.load(), 1);
  q.exit();
  plat::destroyWindow(window.load());
}

TEST(Serializer, DeletingFromAWindowThreadWhileTheSerializerThreadsTimerSendsCompletes) {
  // A thread timer on the serializer thread runs outside the serializer lock
  // and sends to a window of the deleting thread.
  static std::atomic<plat::HWND> window{0};
  static std::atomic<int> fired{0};
  // Static state outlives a run, so the count starts from zero each time.
  fired = 0;
  std::atomic<int> served{0};
  plat::Event timerSet(plat::Event::ManualReset);
  window = plat::createWindow([&](plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM) {
    if (msg == kHello) ++served;
    return plat::LRESULT(0);
  });
  plat::ManualClock clock;
  auto* s = new Serializer;
  ASSERT_EQ(s->init(), 1);
  s->start();
  ActiveQueue q;
  ASSERT_EQ(q.init(
                [](void* c, QueueItem* item, bool aged) {
                  delete item;
                  // An aged call only frees the item and sets no timer.
                  if (aged) return;
                  // The callback cannot capture, which is why window and fired are statics.
                  plat::setThreadTimer(50, [](plat::HWND, std::uint32_t, std::uintptr_t id, std::uint32_t) {
                    plat::killThreadTimer(id);
                    ++fired;
                    plat::sendMessage(window.load(), kHello, 0, 0);
                  });
                  static_cast<plat::Event*>(c)->set();
                },
                &timerSet, s),
            1);
  q.putLast(new QueueItem);
  ASSERT_EQ(plat::waitForSingle(timerSet, plat::INFINITE), plat::WAIT_OBJECT_0);
  // 50 ms of the manual clock brings the thread timer set above due on the serializer thread.
  clock.advance(50);
  ASSERT_TRUE(eventually([&] { return fired.load() == 1; }));
  // The queue is detached first, so the delete below meets only the timer's send.
  q.exit();
  delete s;
  EXPECT_EQ(served.load(), 1);
  plat::destroyWindow(window.load());
}

TEST(Serializer, AHandlerMayDeleteItsOwnSerializer) {
  struct Ctx {
    Serializer* s;
    std::atomic<std::uint32_t> thread{0};
    std::atomic<bool> deleted{false};
  } ctx;
  ctx.s = new Serializer;
  ASSERT_EQ(ctx.s->init(), 1);
  ctx.s->start();
  auto* q = new ActiveQueue;
  ASSERT_EQ(q->init(
                [](void* c, QueueItem* item, bool) {
                  auto* x = static_cast<Ctx*>(c);
                  delete item;
                  if (x->deleted) return;  // handed back by the exit below
                  x->thread = plat::currentThreadId();
                  x->deleted = true;
                  // The serializer is deleted from a handler running on its own thread.
                  delete x->s;
                },
                &ctx, ctx.s),
            1);
  q->putLast(new QueueItem);
  ASSERT_TRUE(eventually([&] { return ctx.deleted.load(); }));
  // The thread ends once the handler returned: its queue goes away with it.
  EXPECT_TRUE(eventually([&] { return !plat::postThreadMessage(ctx.thread.load(), plat::WM_NULL, 0, 0); }));
  // The queue is freed only after the serializer it was bound to is gone.
  delete q;
}

}  // namespace

namespace {

TEST(Serializer, TheScopedLockHoldsTheLockForItsScopeOnly) {
  Serializer s;
  ASSERT_EQ(s.init(), 1);
  {
    SerializerLock held(s);
    EXPECT_FALSE(lockFreeForOthers(s));
  }
  EXPECT_TRUE(lockFreeForOthers(s));
  // With no handler running, waitForHandler returns and the lock is free afterwards.
  s.waitForHandler();
  EXPECT_TRUE(lockFreeForOthers(s));
  s.exit();
}

}  // namespace
