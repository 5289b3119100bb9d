// Frame windows of the window model: the view follows the client area,
// close ends the program's loop, icons are kept, and another process brings
// a minimised frame back.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plat/message.h"
#include "plat/runtimedir.h"
#include "plat/sharedwindow.h"
#include "plat/ui.h"
#include "plat/ui_frame.h"
#include "plat/ui_menu.h"
#include "zantest/temp_dir.h"

// The process environment, copied with one change into the child started below.
extern char** environ;

using namespace plat;

namespace {

// Records the order of WM_CREATE, WM_CLOSE and WM_DESTROY and each WM_SIZE's parameters.
// createResult lets a test refuse creation, and a quitOnDestroy of 0 or more posts that quit code
// on WM_DESTROY. The procedure captures this, so the log must outlive its frame.
struct FrameLog {
  std::vector<std::uint32_t> msgs;
  std::vector<std::pair<WPARAM, LPARAM>> sizes;
  LRESULT createResult = 0;
  int quitOnDestroy = -1;
  WndProc proc() {
    return [this](HWND h, std::uint32_t msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg == WM_CREATE || msg == WM_CLOSE || msg == WM_DESTROY) msgs.push_back(msg);
      if (msg == WM_SIZE) sizes.emplace_back(wp, lp);
      if (msg == WM_CREATE) return createResult;
      if (msg == WM_DESTROY && quitOnDestroy >= 0) postQuitMessage(quitOnDestroy);
      return defFrameProc(h, msg, wp, lp);
    };
  }
};

// Packs a WM_SIZE lParam with the width in the low 16 bits and the height in the high ones, e.g.
// packed(394, 255) = (255 << 16) | 394.
LPARAM packed(int cx, int cy) { return static_cast<LPARAM>((cy << 16) | cx); }

class Frames : public ::testing::Test {
 protected:
  // Fixes the caption and menu bar heights so the geometry below is known, and TearDown puts back
  // the previous global values.
  void SetUp() override {
    oldCaption_ = captionHeight();
    oldBar_ = menuBarHeight();
    setCaptionHeight(19);
    setMenuBarHeight(20);
  }
  void TearDown() override {
    setCaptionHeight(oldCaption_);
    setMenuBarHeight(oldBar_);
  }
  HMENU smallMenu() {
    // One File popup holding a single Exit item with id 1.
    MenuItem exit;
    exit.text = "E&xit";
    exit.id = 1;
    MenuItem file;
    file.text = "&File";
    file.popup = true;
    file.items = {exit};
    return loadMenuIndirect({file});
  }
  int oldCaption_ = 0, oldBar_ = 0;
};

TEST_F(Frames, TheViewFillsTheClientAreaAfterEverySize) {
  FrameLog log;
  const HMENU menu = smallMenu();
  const HWND f = createFrameWindow("Frame", WS_OVERLAPPED | WS_CAPTION, {100, 175, 700, 425}, menu, log.proc());
  ASSERT_NE(f, 0u);
  EXPECT_EQ(log.msgs, (std::vector<std::uint32_t>{WM_CREATE}));
  const HWND view = createControl("SysListView32", "", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, f, kFrameViewId);
  ASSERT_NE(view, 0u);

  // Borders of 3, the caption of 19 and the bar of 20.
  ASSERT_TRUE(moveWindow(f, {100, 175, 700, 425}));  // no change: no WM_SIZE
  EXPECT_TRUE(log.sizes.empty());
  // A 400 x 300 frame gives a client width of 400 - 3 - 3 = 394 and a height of 300 - 3 - 19 - 20
  // - 3 = 255, with the client origin at (3, 3 + 19 + 20) = (3, 42).
  ASSERT_TRUE(moveWindow(f, {0, 0, 400, 300}));
  EXPECT_EQ(getClientRect(f), (Rect{0, 0, 394, 255}));
  ASSERT_EQ(log.sizes.size(), 1u);
  EXPECT_EQ(log.sizes[0], std::make_pair(SIZE_RESTORED, packed(394, 255)));
  EXPECT_EQ(getWindowRect(view), clientToScreen(f, {0, 0, 394, 255}));
  EXPECT_EQ(getWindowRect(view), (Rect{3, 42, 397, 297}));

  // Without its menu bar the client area grows.
  ASSERT_TRUE(setMenu(f, 0));
  EXPECT_EQ(getWindowRect(view), (Rect{3, 22, 397, 297}));

  // Minimised the view keeps its size; restored it fits again.
  moveWindow(view, {0, 0, 5, 5});
  // While minimised, WM_SIZE reports SIZE_MINIMIZED but the view is not resized.
  showWindow(f, SW_MINIMIZE);
  EXPECT_TRUE(isIconic(f));
  EXPECT_EQ(log.sizes.back().first, SIZE_MINIMIZED);
  EXPECT_EQ(getClientRect(view), (Rect{0, 0, 5, 5}));
  showWindow(f, SW_RESTORE);
  EXPECT_FALSE(isIconic(f));
  EXPECT_EQ(log.sizes.back().first, SIZE_RESTORED);
  // Restored without the bar, the client height is 255 + 20 = 275.
  EXPECT_EQ(getClientRect(view), (Rect{0, 0, 394, 275}));
  destroyWindow(f);
  // setMenu(f, 0) took the menu off, so destroying the frame left it alive; in the next test an
  // attached menu dies with its frame.
  EXPECT_TRUE(isMenu(menu));  // taken off the frame before: the caller's
  destroyMenu(menu);
}

TEST_F(Frames, CloseDestroysTheFrameAndEndsTheLoop) {
  FrameLog log;
  log.quitOnDestroy = 3;
  const HMENU menu = smallMenu();
  const HWND f =
      createFrameWindow("Frame", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {0, 0, 300, 200}, menu, log.proc());
  ASSERT_NE(f, 0u);
  EXPECT_TRUE(isWindowVisible(f));
  // The default procedure destroys the frame on WM_CLOSE, and the WM_DESTROY handler posts quit
  // code 3, which runMessageLoop returns.
  ASSERT_TRUE(postMessage(f, WM_CLOSE, 0, 0));
  EXPECT_EQ(runMessageLoop(), 3);
  EXPECT_FALSE(isWindow(f));
  EXPECT_FALSE(isMenu(menu));
  EXPECT_EQ(log.msgs, (std::vector<std::uint32_t>{WM_CREATE, WM_CLOSE, WM_DESTROY}));
}

TEST_F(Frames, ARefusedCreateMakesNoFrame) {
  FrameLog log;
  log.createResult = -1;
  // WM_CREATE returning -1 makes creation return 0, yet WM_DESTROY still arrives.
  EXPECT_EQ(createFrameWindow("Frame", WS_OVERLAPPED, {0, 0, 300, 200}, 0, log.proc()), 0u);
  EXPECT_EQ(log.msgs, (std::vector<std::uint32_t>{WM_CREATE, WM_DESTROY}));
}

TEST_F(Frames, IconsAreKeptBigAndSmall) {
  FrameLog log;
  const HWND f = createFrameWindow("Frame", WS_OVERLAPPED, {0, 0, 300, 200}, 0, log.proc());
  // WM_SETICON returns the previous icon of that size, 0 at first, and big and small are kept
  // apart.
  EXPECT_EQ(sendMessage(f, WM_SETICON, ICON_BIG, 41), 0);
  EXPECT_EQ(sendMessage(f, WM_SETICON, ICON_SMALL, 42), 0);
  EXPECT_EQ(sendMessage(f, WM_SETICON, ICON_BIG, 43), 41);
  EXPECT_EQ(sendMessage(f, WM_GETICON, ICON_BIG, 0), 43);
  EXPECT_EQ(sendMessage(f, WM_GETICON, ICON_SMALL, 0), 42);
  EXPECT_EQ(viewWindow(f)->icons[ICON_BIG], 43u);
  destroyWindow(f);
}

TEST_F(Frames, AnotherProcessRestoresAMinimisedFrameAndBringsItForward) {
  zantest::TempDir dir;
  const std::string run = dir / "run";
  // A private runtime directory under a temporary one, which the child receives through
  // ZAN_RUNTIME_DIR.
  setRuntimeDir(run);
  std::string made;
  ASSERT_EQ(ensureRuntimeDir(made), ERROR_SUCCESS);
  FrameLog log;
  const auto shared = [](WndProc proc, std::string_view cls, std::string_view title) {
    // The frame is made through createSharedWindow, so its class and title can be found from
    // outside this process.
    return createSharedWindow(std::move(proc), cls, title, kFrameRemoteMessages);
  };
  const HWND f = createFrameWindow("Restore me", WS_OVERLAPPED | WS_VISIBLE, {0, 0, 300, 200}, 0, log.proc(),
                                   "ZanFrameTest", shared);
  ASSERT_NE(f, 0u);
  EXPECT_TRUE(isSharedWindowHandle(f));
  showWindow(f, SW_MINIMIZE);
  ASSERT_TRUE(isIconic(f));

  const std::string program = std::string(ZAN_TEST_BIN_DIR) + "/plat_frame_restorer";
  std::vector<std::string> args = {program, "ZanFrameTest", "Restore me"};
  std::vector<std::string> env = {"ZAN_RUNTIME_DIR=" + run};
  // rfind(prefix, 0) == 0 is a prefix test; it drops any existing ZAN_RUNTIME_DIR so only the
  // test's own value is passed.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ZAN_RUNTIME_DIR=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> argp, envp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argp[0], nullptr, nullptr, argp.data(), envp.data()), 0);
  int status = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool exited = false;
  // Messages are kept flowing so the frame can act on the restorer's request. The wait ends only
  // when the child has exited and the frame is both restored and in front, or after 10 seconds.
  while (std::chrono::steady_clock::now() < end) {
    Msg m;
    while (peekMessage(m, PM_REMOVE)) dispatchMessage(m);
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (exited && !isIconic(f) && getForegroundWindow() == f) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A child still running at the deadline is killed and reaped before the test fails.
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(isIconic(f));
  EXPECT_TRUE(isWindowVisible(f));
  EXPECT_EQ(getForegroundWindow(), f);
  destroyWindow(f);
  // Clears the runtime directory setting so later tests do not use the deleted temporary one.
  setRuntimeDir("");
}

}  // namespace
