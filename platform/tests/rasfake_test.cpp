// The scripted dial-up back-end: the order and thread of notifications, the
// script's outcomes, hang-up and dial from inside a notification, a lost
// link, and time on the manual clock.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/rasfake.h"
#include "plat/winconst.h"
#include "zantest/eventually.h"

using zantest::eventually;

namespace {

using plat::DWORD;
using plat::FakeRas;
using plat::HRASCONN;
using plat::RASCONNSTATE;

// One notification as the notifier received it, with the id of the thread that ran it, so tests
// can check that delivery happens off the test's own thread.
struct Note {
  HRASCONN conn;
  std::uint32_t message;
  RASCONNSTATE state;
  DWORD error;
  std::thread::id thread;
};

// What the notifiers saw; the notifier is a plain function, so it is global.
struct NotifyRecorder {
  std::mutex m;
  std::vector<Note> notes;
  // Lets the free-function notifier call hangUp and dial on the fixture's FakeRas. reset sets it
  // before each test and TearDown clears it.
  FakeRas* ras = nullptr;
  // Set by the test: what a notification does besides recording.
  enum { Nothing, HangUpOnError, RedialOnError, HangUpFirst } action = Nothing;
  // Handles returned by the dials made from inside a notification. actionResults holds the return
  // codes of the hangUp or dial calls that action made, in call order.
  std::vector<HRASCONN> redials;
  std::vector<DWORD> actionResults;

  // Returns a snapshot taken under the lock, so the test can inspect it while the notifier thread
  // may still be appending.
  std::vector<Note> copy() {
    std::lock_guard g(m);
    return notes;
  }
  // Also puts action back to Nothing, so a test must set action after SetUp has run.
  void reset(FakeRas* r) {
    std::lock_guard g(m);
    notes.clear();
    redials.clear();
    actionResults.clear();
    ras = r;
    action = Nothing;
  }
};
// Global because dial takes a plain function pointer, which cannot carry a pointer to the fixture.
NotifyRecorder g_rec;

// The note is recorded and the lock released before calling back into ras, so g_rec.m is never
// held across a FakeRas call.
void recordingNotifier(HRASCONN conn, std::uint32_t message, RASCONNSTATE state, DWORD error, DWORD) {
  {
    std::lock_guard g(g_rec.m);
    g_rec.notes.push_back(Note{conn, message, state, error, std::this_thread::get_id()});
  }
  // HangUpOnError acts only on a notification with a nonzero error. HangUpFirst acts on the very
  // first notification whatever its error, so that dial ends after one note.
  if ((g_rec.action == NotifyRecorder::HangUpOnError && error) || g_rec.action == NotifyRecorder::HangUpFirst) {
    const DWORD rc = g_rec.ras->hangUp(conn);
    std::lock_guard g(g_rec.m);
    g_rec.actionResults.push_back(rc);
  } else if (g_rec.action == NotifyRecorder::RedialOnError && error) {
    g_rec.ras->hangUp(conn);
    HRASCONN again = 0;
    const DWORD rc =
        g_rec.ras->dial(nullptr, plat::RasDialParams{"Provider", "555", {}, {}, {}, {}}, &recordingNotifier, again);
    std::lock_guard g(g_rec.m);
    g_rec.actionResults.push_back(rc);
    g_rec.redials.push_back(again);
  }
}

class FakeRasTest : public ::testing::Test {
 protected:
  // Points the recorder at this fixture's ras and drops notes left by earlier tests.
  void SetUp() override { g_rec.reset(&ras); }
  void TearDown() override { g_rec.ras = nullptr; }
  HRASCONN dial(DWORD expect = 0) {
    HRASCONN h = 0;
    EXPECT_EQ(ras.dial(nullptr, plat::RasDialParams{"Provider", "555", {}, "user", "pw", {}}, &recordingNotifier, h),
              expect);
    return h;
  }
  // Declared before ras, so it is constructed first and destroyed after ras. Tests advance it to
  // release ras's timed notifications.
  plat::ManualClock clock;
  FakeRas ras;
};

// An unscripted dial delivers OpenPort, ConnectDevice, Authenticate and Connected, all on one
// thread other than the test's. After hangUp the handle is unknown to every call, including a
// second hangUp.
TEST_F(FakeRasTest, ConnectsWithStatesInOrderOnItsOwnThread) {
  const HRASCONN h = dial();
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(ras.waitIdle());
  auto notes = g_rec.copy();
  ASSERT_EQ(notes.size(), 4u);
  const RASCONNSTATE want[] = {plat::RASCS_OpenPort, plat::RASCS_ConnectDevice, plat::RASCS_Authenticate,
                               plat::RASCS_Connected};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(notes[i].state, want[i]);
    EXPECT_EQ(notes[i].error, 0u);
    EXPECT_EQ(notes[i].conn, h);
    EXPECT_EQ(notes[i].message, plat::WM_RASDIALEVENT);
    EXPECT_NE(notes[i].thread, std::this_thread::get_id());
    EXPECT_EQ(notes[i].thread, notes[0].thread);
  }
  plat::RasConnStatus st;
  ASSERT_EQ(ras.connectStatus(h, st), 0u);
  EXPECT_EQ(st.state, plat::RASCS_Connected);
  EXPECT_EQ(st.error, 0u);
  EXPECT_EQ(st.phoneNumber, "555");
  std::vector<plat::RasConnection> conns;
  ASSERT_EQ(ras.enumConnections(conns), 0u);
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].handle, h);
  EXPECT_EQ(conns[0].entryName, "Provider");
  ASSERT_EQ(ras.dials().size(), 1u);
  EXPECT_EQ(ras.dials()[0].userName, "user");

  EXPECT_EQ(ras.hangUp(h), 0u);
  EXPECT_FALSE(ras.isOpen(h));
  EXPECT_EQ(ras.connectStatus(h, st), plat::ERROR_INVALID_HANDLE);
  EXPECT_EQ(ras.hangUp(h), plat::ERROR_INVALID_HANDLE);
  ASSERT_EQ(ras.enumConnections(conns), 0u);
  EXPECT_TRUE(conns.empty());
}

TEST_F(FakeRasTest, ConnectArrivesExactlyWhenTheClockReachesItsDelay) {
  // With a 5000 ms delay, the first three states arrive at once and only Connected waits on the
  // clock. Advancing 4999 leaves it pending, and one more millisecond delivers it.
  ras.scriptDial({FakeRas::connects(5000)});
  const HRASCONN h = dial();
  ASSERT_TRUE(ras.waitIdle());
  EXPECT_EQ(g_rec.copy().size(), 3u);
  EXPECT_EQ(ras.pendingNotifications(), 1u);
  // Waits until the notifier sits in its timed wait, so the advance counts against that wait.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(4999);
  ASSERT_TRUE(ras.waitIdle());
  EXPECT_EQ(g_rec.copy().size(), 3u);
  plat::RasConnStatus st;
  ASSERT_EQ(ras.connectStatus(h, st), 0u);
  EXPECT_NE(st.state, plat::RASCS_Connected);
  // Idle is said before the notifier is back in its timed wait: an advance
  // before it got there would start its last millisecond anew.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(1);
  // Polls because the last notification arrives on the notifier thread after advance has already
  // returned.
  ASSERT_TRUE(eventually([&] { return g_rec.copy().size() == 4u; }));
  EXPECT_EQ(g_rec.copy().back().state, plat::RASCS_Connected);
}

TEST_F(FakeRasTest, ScriptedOutcomesInOrderThenConnects) {
  struct Case {
    FakeRas::Outcome outcome;
    DWORD dialResult;
    DWORD lastError;  // of the last notification; none for a refused dial
  };
  const Case cases[] = {
      {FakeRas::fails(plat::RAS_ERROR_NO_ANSWER), 0, plat::RAS_ERROR_NO_ANSWER},
      {FakeRas::fails(plat::RAS_ERROR_LINE_BUSY), 0, plat::RAS_ERROR_LINE_BUSY},
      {FakeRas::fails(plat::RAS_ERROR_AUTHENTICATION_FAILURE), 0, plat::RAS_ERROR_AUTHENTICATION_FAILURE},
      {FakeRas::refused(plat::RAS_ERROR_PORT_NOT_AVAILABLE), plat::RAS_ERROR_PORT_NOT_AVAILABLE, 0},
  };
  // Each scriptDial call appends one outcome, and the four dials below take them in order. fails
  // lets the dial return 0 and reports the error in the last notification. refused makes dial
  // itself return the error and notify nothing.
  for (const Case& c : cases) ras.scriptDial({c.outcome});
  for (const Case& c : cases) {
    // Cleared per case so that notes holds only this dial's notifications.
    g_rec.reset(&ras);
    const HRASCONN h = dial(c.dialResult);
    ASSERT_TRUE(ras.waitIdle());
    auto notes = g_rec.copy();
    if (c.dialResult) {
      EXPECT_TRUE(notes.empty());
      continue;
    }
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().error, c.lastError);
    plat::RasConnStatus st;
    ASSERT_EQ(ras.connectStatus(h, st), 0u) << "a failed dial stays until hung up";
    EXPECT_EQ(st.error, c.lastError);
    EXPECT_EQ(ras.hangUp(h), 0u);
  }
  g_rec.reset(&ras);
  dial();
  ASSERT_TRUE(ras.waitIdle());
  EXPECT_EQ(g_rec.copy().back().state, plat::RASCS_Connected) << "an empty script connects";
}

TEST_F(FakeRasTest, HangUpAndRedialFromInsideANotification) {
  g_rec.action = NotifyRecorder::RedialOnError;
  // Seven notes are the failed dial's three plus the redial's four connect states. No note comes
  // from the first handle after it is hung up.
  ras.scriptDial({FakeRas::fails(plat::RAS_ERROR_NO_ANSWER), FakeRas::connects()});
  const HRASCONN first = dial();
  ASSERT_TRUE(eventually([&] { return g_rec.copy().size() == 7u; }));
  ASSERT_TRUE(ras.waitIdle());
  EXPECT_FALSE(ras.isOpen(first));
  // Reads the recorder directly under its lock. waitIdle has returned, so no further notification
  // should contend for the lock.
  std::lock_guard g(g_rec.m);
  ASSERT_EQ(g_rec.redials.size(), 1u);
  EXPECT_EQ(g_rec.actionResults[0], 0u);
  EXPECT_NE(g_rec.redials[0], first) << "a handle is never reused";
  EXPECT_EQ(g_rec.notes.back().conn, g_rec.redials[0]);
  EXPECT_EQ(g_rec.notes.back().state, plat::RASCS_Connected);
}

TEST_F(FakeRasTest, NothingIsDeliveredAfterHangUp) {
  // The first notification hangs up, so exactly one note arrives and nothing stays queued.
  g_rec.action = NotifyRecorder::HangUpFirst;
  const HRASCONN h = dial();
  ASSERT_TRUE(ras.waitIdle());
  auto notes = g_rec.copy();
  ASSERT_EQ(notes.size(), 1u) << "hung up in the first notification";
  EXPECT_FALSE(ras.isOpen(h));
  EXPECT_EQ(ras.pendingNotifications(), 0u);

  g_rec.reset(&ras);
  // The second part hangs up while Connected is still waiting on the clock. Advancing past the
  // 1000 ms delay must not deliver it, so the count stays at the three immediate notes.
  ras.scriptDial({FakeRas::connects(1000)});
  const HRASCONN h2 = dial();
  ASSERT_TRUE(ras.waitIdle());
  EXPECT_EQ(ras.hangUp(h2), 0u);
  clock.advance(2000);
  ASSERT_TRUE(ras.waitIdle());
  EXPECT_EQ(g_rec.copy().size(), 3u);
}

TEST_F(FakeRasTest, LostLinkShowsInStatusAndPreExistingConnectionsAreListed) {
  // addConnection makes a Connected connection without any dial. loseConnection keeps the handle
  // valid but reports it Disconnected with the remote-disconnection error.
  const HRASCONN old = ras.addConnection("Provider");
  std::vector<plat::RasConnection> conns;
  ASSERT_EQ(ras.enumConnections(conns), 0u);
  ASSERT_EQ(conns.size(), 1u);
  plat::RasConnStatus st;
  ASSERT_EQ(ras.connectStatus(old, st), 0u);
  EXPECT_EQ(st.state, plat::RASCS_Connected);
  ras.loseConnection(old);
  ASSERT_EQ(ras.connectStatus(old, st), 0u);
  EXPECT_EQ(st.error, plat::RAS_ERROR_REMOTE_DISCONNECTION);
  EXPECT_EQ(st.state, plat::RASCS_Disconnected);
}

TEST_F(FakeRasTest, InjectedFailuresAndEntries) {
  plat::RasEntry e;
  e.localPhoneNumber = "555123";
  e.useCountryAndAreaCodes = true;
  e.areaCode = "30";
  ras.addEntry("Provider", e);
  plat::RasEntry got;
  ASSERT_EQ(ras.entryProperties("Provider", got), 0u);
  EXPECT_EQ(got.localPhoneNumber, "555123");
  EXPECT_EQ(ras.entryProperties("Other", got), plat::RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
  std::vector<std::string> names;
  ASSERT_EQ(ras.enumEntries(names), 0u);
  EXPECT_EQ(names, std::vector<std::string>{"Provider"});

  // Fails the next two EnumConnections calls with the given error, and the third succeeds.
  // callCount counts the failed calls too, which gives 3.
  ras.failNext(FakeRas::Function::EnumConnections, plat::ERROR_NOT_ENOUGH_MEMORY, 2);
  std::vector<plat::RasConnection> conns;
  EXPECT_EQ(ras.enumConnections(conns), plat::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(ras.enumConnections(conns), plat::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(ras.enumConnections(conns), 0u);
  EXPECT_EQ(ras.callCount(FakeRas::Function::EnumConnections), 3);
  ras.failNext(FakeRas::Function::Dial, plat::RAS_ERROR_NO_DIALTONE);
  // An injected Dial failure is returned by dial itself, and no notification follows.
  dial(plat::RAS_ERROR_NO_DIALTONE);
  ASSERT_TRUE(ras.waitIdle());
  EXPECT_TRUE(g_rec.copy().empty());
}

TEST_F(FakeRasTest, DestroyedWithNotificationsPendingEndsAtOnce) {
  auto other = std::make_unique<FakeRas>();
  // The 60000 ms delay is never reached because this test does not advance the clock. Destruction
  // must end the pending wait, leaving only the three immediate notes.
  other->scriptDial({FakeRas::connects(60000)});
  HRASCONN h = 0;
  ASSERT_EQ(other->dial(nullptr, plat::RasDialParams{}, &recordingNotifier, h), 0u);
  ASSERT_TRUE(other->waitIdle());
  EXPECT_EQ(other->pendingNotifications(), 1u);
  other.reset();  // joins its recordingNotifier without waiting for the clock
  EXPECT_EQ(g_rec.copy().size(), 3u);
}

TEST(RasErrorText, NamesTheNumber) {
  struct Case {
    DWORD error;
    const char* text;
  };
  const Case cases[] = {
      {678, "Error 678: The remote end does not answer."},
      {676, "Error 676: The line is busy."},
      {691, "Error 691: The user name or password was not accepted."},
      {629, "Error 629: The remote end closed the connection."},
      {12345, "Error 12345: Unknown error."},
  };
  // Each text is "Error N: " followed by a description. A number with no description, such as
  // 12345, still shows its number with "Unknown error."
  for (const Case& c : cases) EXPECT_EQ(plat::rasErrorText(c.error), c.text);
}

}  // namespace
