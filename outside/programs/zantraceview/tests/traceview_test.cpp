// The trace viewer: the follower on a file other processes append to, and
// the window following it on its timer under the manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "follower.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/ui.h"
#include "viewer.h"
#include "zantest/temp_dir.h"

using zantraceview::LogFollower;

namespace {

// Append mode puts every call at the end of the file, as another process writing the log would;
// binary mode keeps each "\n" as one byte.
void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

class TraceFollow : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, so the log starts out absent.
  std::string log() const { return dir_.path() + "/zantrace.log"; }
  zantest::TempDir dir_;
};

TEST_F(TraceFollow, NewWholeLinesComeWithEachPoll) {
  LogFollower f(log());
  // No file yet: nothing, and no restart.
  LogFollower::Update u = f.poll();
  EXPECT_FALSE(u.restarted);
  EXPECT_EQ(u.text, "");
  append(log(), "one\ntwo\nthr");
  // The trailing "thr" has no newline yet, so the poll returns only the two whole lines and holds
  // the partial one back.
  EXPECT_EQ(f.poll().text, "one\ntwo\n");
  EXPECT_EQ(f.poll().text, "");
  append(log(), "ee\n");
  // The held-back "thr" joins "ee\n" to make one whole line.
  EXPECT_EQ(f.poll().text, "three\n");
}

TEST_F(TraceFollow, AFileMovedAsideOrCutShortIsReadAgainFromItsStart) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
  };
  // Three ways the file already read can go away: renamed, truncated to zero, or deleted; each is
  // then followed by a fresh file holding "new\n".
  const Case cases[] = {
      {"moved aside", [](const std::string& p) { std::filesystem::rename(p, p + ".old"); }},
      {"cut short", [](const std::string& p) { std::filesystem::resize_file(p, 0); }},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the log first makes every case start without a file, whatever the previous case
    // left behind.
    std::filesystem::remove(log());
    LogFollower f(log());
    append(log(), "old line one\nold line two\n");
    EXPECT_EQ(f.poll().text, "old line one\nold line two\n");
    c.change(log());
    append(log(), "new\n");
    const LogFollower::Update u = f.poll();
    // The follower reports a restart and reads the new file from its start rather than from the
    // old offset.
    EXPECT_TRUE(u.restarted);
    EXPECT_EQ(u.text, "new\n");
  }
}

TEST_F(TraceFollow, APollReadsAtMostOneChunk) {
  std::string big;
  for (int i = 0; i < 100; ++i) big += "line " + std::to_string(i) + "\n";
  append(log(), big);
  // Chunks of 64 bytes: big is 790 bytes (10 lines of 7 bytes, 90 of 8), so reading it takes a
  // dozen or more polls.
  LogFollower f(log(), 64);
  std::string got;
  int polls = 0;
  for (LogFollower::Update u = f.poll(); !u.text.empty(); u = f.poll(), ++polls) {
    EXPECT_LE(u.text.size(), 64u);
    got += u.text;
  }
  EXPECT_EQ(got, big);
  // 790 / 64 - 1 is 11, so at least 12 non-empty polls are needed; fewer would mean some poll
  // returned more than a chunk.
  EXPECT_GT(polls, static_cast<int>(big.size() / 64) - 1);
  // A line longer than a chunk still shows, in pieces.
  LogFollower g(log() + ".long", 16);
  append(log() + ".long", std::string(40, 'x') + "\n");
  std::string pieces;
  for (int i = 0; i < 5; ++i) pieces += g.poll().text;
  EXPECT_EQ(pieces, std::string(40, 'x') + "\n");
}

class TraceWindow : public TraceFollow {
 protected:
  // Serves the thread's messages until none is left.
  static void pump() {
    while (plat::pumpOneMessage()) {
    }
  }
  // Under the manual clock the viewer's timer fires only after advance(), so the test decides when
  // the viewer polls.
  plat::ManualClock clock_;
};

TEST_F(TraceWindow, TheWindowShowsTheLogAndFollowsItOnItsTimer) {
  append(log(), "first\n");
  zantraceview::TraceViewer viewer(log());
  // The constructor already refreshed once, so text present before it is shown without any timer
  // tick.
  ASSERT_NE(viewer.window(), 0u);
  const plat::HWND edit = plat::getDlgItem(viewer.window(), zantraceview::IDC_TRACE_TEXT);
  EXPECT_EQ(plat::getWindowText(edit), "first\n");
  EXPECT_NE(plat::getWindowLong(edit, plat::GWL_STYLE) & plat::ES_READONLY, 0);
  append(log(), "second\n");
  // Pumping without advancing the clock: the timer is not due, so the appended line stays unread.
  pump();
  // Before its time the timer has not looked.
  EXPECT_EQ(plat::getWindowText(edit), "first\n");
  clock_.advance(zantraceview::kPollMs);
  pump();
  EXPECT_EQ(plat::getWindowText(edit), "first\nsecond\n");
  // The trace library's rotation: the window starts over with the new file.
  std::filesystem::rename(log(), log() + ".old");
  append(log(), "after rotation\n");
  clock_.advance(zantraceview::kPollMs);
  pump();
  EXPECT_EQ(plat::getWindowText(edit), "after rotation\n");
}

TEST_F(TraceWindow, OnlyTheNewestPartOfAHugeLogIsKept) {
  const std::string line(99, 'y');
  std::string all;
  // 262144 / 100 * 3 is 7863 lines of 100 bytes, 786300 bytes, about three times what the window
  // keeps.
  for (std::size_t i = 0; i < zantraceview::kKeepBytes / 100 * 3; ++i) all += line + "\n";
  append(log(), all);
  zantraceview::TraceViewer viewer(log());
  // Each advance lets the timer fire and poll once; twenty ticks are given to read the whole file.
  for (int i = 0; i < 20; ++i) {
    clock_.advance(zantraceview::kPollMs);
    pump();
  }
  const std::string shown = viewer.text();
  EXPECT_LE(shown.size(), zantraceview::kKeepBytes);
  // Trimming erases up to just past a newline, so what remains falls short of kKeepBytes by less
  // than one 100-byte line.
  EXPECT_GT(shown.size(), zantraceview::kKeepBytes - 200);
  // A first 'y' rather than '\n' shows the cut removed the newline itself and started on a line.
  EXPECT_EQ(shown.front(), 'y');
  EXPECT_EQ(shown.back(), '\n');
}

TEST_F(TraceWindow, ClosingTheWindowEndsTheLoop) {
  zantraceview::TraceViewer viewer(log());
  ASSERT_NE(viewer.window(), 0u);
  plat::postMessage(viewer.window(), plat::WM_CLOSE, 0, 0);
  plat::Msg m;
  bool quit = false;
  // The WM_CLOSE handling destroys the window and posts a quit message; the loop is bounded so a
  // lost quit fails the test instead of hanging it.
  for (int i = 0; i < 100 && !quit; ++i) {
    if (!plat::pumpOneMessage(&m)) break;
    quit = m.message == plat::WM_QUIT;
  }
  EXPECT_TRUE(quit);
  // The viewer's proc cleared its handle because the destroyed dialog was its own.
  EXPECT_EQ(viewer.window(), 0u);
}

}  // namespace
