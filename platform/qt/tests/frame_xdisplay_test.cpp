// A frame on a real X display with real input: a click opens its menu, a
// click chooses an item and the command reaches the model, a double-click
// on a list entry raises NM_DBLCLK; the screen is shot with the menu open.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "zantest/temp_dir.h"
#include "zantest/xdisplay.h"

namespace {

std::string linesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FrameOnXDisplay, RealClicksChooseAMenuCommandAndDoubleClickAnEntry) {
  std::string why;
  auto display = testing_support::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  testing_support::TempDir dir;
  const std::string out = dir.path() + "/seen.txt";
  plat::Process* program = display->run({std::string(ZAN_TEST_BIN_DIR) + "/zan_frame_xprogram", out});
  ASSERT_NE(program, nullptr);
  const unsigned long window = display->waitForWindow("Connections");
  ASSERT_NE(window, 0u) << "the frame never showed";
  const auto g = display->geometry(window);
  ASSERT_TRUE(g.has_value());

  // The bar is the window's top strip; its first pop-up starts at its left.
  ASSERT_TRUE(display->click(g->x + 25, g->y + 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string shot = std::string(ZAN_TEST_BIN_DIR) + "/frame_xdisplay.png";
  ASSERT_TRUE(display->screenshot(shot));
  // The greyed Disconnect (second row) first: nothing may arrive; then
  // Connect (first row).
  ASSERT_TRUE(display->click(g->x + 40, g->y + 20 + 36));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(display->key("Escape"));
  ASSERT_TRUE(display->click(g->x + 25, g->y + 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(display->click(g->x + 40, g->y + 20 + 12));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The list's first entry sits at the top left of the client area, under
  // the bar.
  ASSERT_TRUE(display->doubleClick(g->x + 8, g->y + 24));

  const auto code = testing_support::XDisplay::waitExit(*program, 15000);
  EXPECT_EQ(linesOf(out), "command 200\ndblclick 0\n");
  ASSERT_TRUE(code.has_value()) << "the program did not end after the double-click";
  EXPECT_EQ(*code, 0u);
}

// Without a window manager nobody hands the keyboard back when a message box
// goes: the screen gives it to the window and control that had it, so a
// person types on where they left off.
TEST(FrameOnXDisplay, AfterAMessageBoxTheKeysGoWhereTheyWentBefore) {
  std::string why;
  auto display = testing_support::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  testing_support::TempDir dir;
  const std::string out = dir.path() + "/seen.txt";
  plat::Process* program = display->run({std::string(ZAN_TEST_BIN_DIR) + "/zan_frame_xprogram", out, "box"});
  ASSERT_NE(program, nullptr);
  const unsigned long window = display->waitForWindow("Connections");
  ASSERT_NE(window, 0u) << "the frame never showed";
  const auto g = display->geometry(window);
  ASSERT_TRUE(g.has_value());
  // Into the edit, below the menu bar.
  ASSERT_TRUE(display->click(g->x + 60, g->y + 40));
  ASSERT_TRUE(display->type("ok?"));
  const unsigned long box = display->waitForWindow("Question");
  ASSERT_NE(box, 0u) << "the box never showed: " << linesOf(out);
  const auto b = display->geometry(box);
  ASSERT_TRUE(b.has_value());
  // Its only button, at its lower right.
  ASSERT_TRUE(display->click(b->x + b->width - 50, b->y + b->height - 25));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (linesOf(out).find("answer 1\n") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(linesOf(out).find("answer 1\n"), std::string::npos) << linesOf(out);
  ASSERT_TRUE(display->type("done"));
  const auto code = testing_support::XDisplay::waitExit(*program, 15000);
  EXPECT_NE(linesOf(out).find("text ok?done\n"), std::string::npos) << linesOf(out);
  ASSERT_TRUE(code.has_value()) << "the keys after the box reached nothing: " << linesOf(out);
  EXPECT_EQ(*code, 0u);
}

}  // namespace

namespace {

// The large-icon view on a real display: every label, laid out in the font
// as this display's X connection gives it, has the room it needs in the
// view (an elided or cut label is reported by the program).
TEST(FrameOnXDisplay, IconViewLabelsHaveTheRoomTheirTextNeeds) {
  std::string why;
  auto display = testing_support::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  testing_support::TempDir dir;
  const std::string out = dir.path() + "/seen.txt";
  plat::Process* program = display->run({std::string(ZAN_TEST_BIN_DIR) + "/zan_frame_xprogram", out, "icons"});
  ASSERT_NE(program, nullptr);
  const unsigned long window = display->waitForWindow("Connections");
  ASSERT_NE(window, 0u) << "the frame never showed";
  const auto g = display->geometry(window);
  ASSERT_TRUE(g.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(display->screenshot(std::string(ZAN_TEST_BIN_DIR) + "/frame_xdisplay_icons.png"));
  // The first item's picture is at the top left of the view, under the bar.
  ASSERT_TRUE(display->doubleClick(g->x + 40, g->y + 19 + 16));
  const auto code = testing_support::XDisplay::waitExit(*program, 15000);
  EXPECT_EQ(linesOf(out), "labels 5\ndblclick 0\n");
  ASSERT_TRUE(code.has_value()) << "the program did not end after the double-click";
  EXPECT_EQ(*code, 0u);
}

}  // namespace
