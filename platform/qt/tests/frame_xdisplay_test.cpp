// A frame on a real X display with real input: a click opens its menu, a
// click chooses an item and the command reaches the model, a double-click
// on a list entry raises NM_DBLCLK; the screen is shot with the menu open.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <QImage>

#include "zantest/eventually.h"
#include "zantest/temp_dir.h"
#include "zantest/xdisplay.h"

using zantest::eventually;

namespace {

std::string linesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FrameOnXDisplay, RealClicksChooseAMenuCommandAndDoubleClickAnEntry) {
  std::string why;
  auto display = zantest::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  zantest::TempDir dir;
  const std::string out = dir.path() + "/seen.txt";
  plat::Process* program = display->run({std::string(ZAN_TEST_BIN_DIR) + "/zan_frame_xprogram", out});
  ASSERT_NE(program, nullptr);
  const unsigned long window = display->waitForWindow("Connections");
  ASSERT_NE(window, 0u) << "the frame never showed";
  const auto g = display->geometry(window);
  ASSERT_TRUE(g.has_value());

  // The frame alone, or the frame and its open menu.
  const auto menuOpen = [&](bool open) {
    return eventually([&] { return display->visibleWindowsOf(*program) == (open ? 2 : 1); }, 15000);
  };

  // The bar is the window's top strip; its first pop-up starts at its left.
  ASSERT_TRUE(display->click(g->x + 25, g->y + 10));
  ASSERT_TRUE(menuOpen(true)) << "the menu did not open";
  const std::string shot = std::string(ZAN_TEST_BIN_DIR) + "/frame_xdisplay.png";
  ASSERT_TRUE(display->screenshot(shot));
  // The greyed Disconnect (second row) first: nothing may arrive. The
  // program takes its input in order, so a command from it would be
  // recorded before Connect's (first row).
  ASSERT_TRUE(display->click(g->x + 40, g->y + 20 + 36));
  ASSERT_TRUE(display->key("Escape"));
  ASSERT_TRUE(menuOpen(false)) << "the menu did not close";
  ASSERT_TRUE(display->click(g->x + 25, g->y + 10));
  ASSERT_TRUE(menuOpen(true)) << "the menu did not open again";
  ASSERT_TRUE(display->click(g->x + 40, g->y + 20 + 12));
  ASSERT_TRUE(eventually([&] { return linesOf(out).find("command 200\n") != std::string::npos; }, 15000))
      << "the menu's command never came";
  ASSERT_TRUE(menuOpen(false)) << "the menu stayed open after its command";
  // The list's first entry sits at the top left of the client area, under
  // the bar.
  ASSERT_TRUE(display->doubleClick(g->x + 8, g->y + 24));

  const auto code = zantest::XDisplay::waitExit(*program, 15000);
  EXPECT_EQ(linesOf(out), "command 200\ndblclick 0\n");
  ASSERT_TRUE(code.has_value()) << "the program did not end after the double-click";
  EXPECT_EQ(*code, 0u);
}

// Without a window manager nobody hands the keyboard back when a message box
// goes: the screen gives it to the window and control that had it, so a
// person types on where they left off.
TEST(FrameOnXDisplay, AfterAMessageBoxTheKeysGoWhereTheyWentBefore) {
  std::string why;
  auto display = zantest::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  zantest::TempDir dir;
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
  eventually([&] { return linesOf(out).find("answer 1\n") != std::string::npos; }, 15000);
  ASSERT_NE(linesOf(out).find("answer 1\n"), std::string::npos) << linesOf(out);
  ASSERT_TRUE(display->type("done"));
  const auto code = zantest::XDisplay::waitExit(*program, 15000);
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
  auto display = zantest::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  zantest::TempDir dir;
  const std::string out = dir.path() + "/seen.txt";
  plat::Process* program = display->run({std::string(ZAN_TEST_BIN_DIR) + "/zan_frame_xprogram", out, "icons"});
  ASSERT_NE(program, nullptr);
  const unsigned long window = display->waitForWindow("Connections");
  ASSERT_NE(window, 0u) << "the frame never showed";
  const auto g = display->geometry(window);
  ASSERT_TRUE(g.has_value());
  // The first item's picture is at the top left of the view, under the bar;
  // the shot is taken once the view has drawn it (blue).
  const int pictureX = g->x + 40, pictureY = g->y + 19 + 16;
  const std::string shot = std::string(ZAN_TEST_BIN_DIR) + "/frame_xdisplay_icons.png";
  EXPECT_TRUE(eventually(
      [&] {
        if (!display->screenshot(shot)) return false;
        const QImage screen(QString::fromStdString(shot));
        return !screen.isNull() && screen.pixel(pictureX, pictureY) == qRgb(0, 0, 192);
      },
      15000))
      << "the view never drew its first picture: " << shot;
  ASSERT_TRUE(display->doubleClick(pictureX, pictureY));
  const auto code = zantest::XDisplay::waitExit(*program, 15000);
  EXPECT_EQ(linesOf(out), "labels 5\ndblclick 0\n");
  ASSERT_TRUE(code.has_value()) << "the program did not end after the double-click";
  EXPECT_EQ(*code, 0u);
}

}  // namespace

namespace {

// Every way a person moves the highlight on a list is the selection its
// owner's commands act on: the arrows, type-ahead, Home/End with Shift; F1
// and Shift+F10 reach the owner outside a dialog too.
TEST(FrameOnXDisplay, KeysThatMoveTheHighlightMoveTheSelectionTheCommandsUse) {
  std::string why;
  auto display = zantest::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  zantest::TempDir dir;
  const std::string out = dir.path() + "/seen.txt";
  plat::Process* program = display->run({std::string(ZAN_TEST_BIN_DIR) + "/zan_frame_xprogram", out, "keys"});
  ASSERT_NE(program, nullptr);
  const unsigned long window = display->waitForWindow("Connections");
  ASSERT_NE(window, 0u) << "the frame never showed";
  const auto g = display->geometry(window);
  ASSERT_TRUE(g.has_value());
  const auto seen = [&](const std::string& line) {
    return eventually([&] { return linesOf(out).find(line) != std::string::npos; }, 15000);
  };

  // Alpha, the first entry, at the top left under the bar.
  ASSERT_TRUE(display->click(g->x + 20, g->y + 24));
  ASSERT_TRUE(display->key("Down"));
  ASSERT_TRUE(display->key("Delete"));
  ASSERT_TRUE(seen("delete")) << linesOf(out);
  ASSERT_TRUE(display->type("g"));
  ASSERT_TRUE(display->key("Delete"));
  ASSERT_TRUE(display->key("F1"));
  ASSERT_TRUE(display->key("shift+F10"));
  ASSERT_TRUE(display->key("End"));
  ASSERT_TRUE(display->key("shift+Home"));
  ASSERT_TRUE(display->key("Menu"));
  ASSERT_TRUE(display->key("Return"));
  const auto code = zantest::XDisplay::waitExit(*program, 15000);
  EXPECT_EQ(linesOf(out), "delete 1\ndelete 2\nhelp\nmenu 2\nmenu 0 1 2 3\nreturn 0 1 2 3\n");
  ASSERT_TRUE(code.has_value()) << "Return did not reach the list: " << linesOf(out);
  EXPECT_EQ(*code, 0u);
}

}  // namespace

namespace {

// Help asked in a dialog opens in a box centred on that dialog, whole on
// the screen, as laid out for its text.
TEST(FrameOnXDisplay, TheHelpBoxIsCentredOnTheDialogThatAsked) {
  std::string why;
  auto display = zantest::XDisplay::start(&why, 800, 600);
  if (!display) GTEST_SKIP() << "no X display for this test: " << why;
  zantest::TempDir dir;
  const std::string out = dir.path() + "/seen.txt";
  plat::Process* program = display->run({std::string(ZAN_TEST_BIN_DIR) + "/zan_frame_xprogram", out, "help"});
  ASSERT_NE(program, nullptr);
  const unsigned long dialog = display->waitForWindow("Asking");
  ASSERT_NE(dialog, 0u) << "the dialog never showed";
  const auto d = display->geometry(dialog);
  ASSERT_TRUE(d.has_value());
  // Into the edit at the top left, then F1.
  ASSERT_TRUE(display->click(d->x + 30, d->y + 18));
  ASSERT_TRUE(display->key("F1"));
  const unsigned long help = display->waitForWindow("Help");
  ASSERT_NE(help, 0u) << "the help box never showed: " << linesOf(out);
  // Where it settles: the same place twice in a row.
  std::optional<zantest::XDisplay::Geometry> b;
  ASSERT_TRUE(eventually(
      [&] {
        const auto before = display->geometry(help);
        const auto now = display->geometry(help);
        if (!before || !now || now->x != before->x || now->y != before->y || now->width != before->width ||
            now->height != before->height)
          return false;
        b = now;
        return true;
      },
      15000));
  const std::string shot = std::string(ZAN_TEST_BIN_DIR) + "/frame_xdisplay_help.png";
  EXPECT_TRUE(display->screenshot(shot));
  const int dx = (b->x + b->width / 2) - (d->x + d->width / 2);
  const int dy = (b->y + b->height / 2) - (d->y + d->height / 2);
  EXPECT_LE(std::abs(dx), 3) << "box " << b->x << "," << b->y << " " << b->width << "x" << b->height << ", dialog "
                             << d->x << "," << d->y << " " << d->width << "x" << d->height;
  EXPECT_LE(std::abs(dy), 3) << "box " << b->x << "," << b->y << " " << b->width << "x" << b->height << ", dialog "
                             << d->x << "," << d->y << " " << d->width << "x" << d->height;
  EXPECT_GE(b->x, 0);
  EXPECT_GE(b->y, 0);
  EXPECT_LE(b->x + b->width, display->width());
  EXPECT_LE(b->y + b->height, display->height());
  // Closed with its button's key, then the dialog with Escape.
  ASSERT_TRUE(display->key("Return"));
  ASSERT_TRUE(eventually([&] { return linesOf(out).find("help 1\n") != std::string::npos; }, 15000))
      << "the help box did not close: " << linesOf(out);
  ASSERT_TRUE(display->key("Escape"));
  const auto code = zantest::XDisplay::waitExit(*program, 15000);
  ASSERT_TRUE(code.has_value()) << "the dialog did not close: " << linesOf(out);
  EXPECT_EQ(*code, 0u);
}

}  // namespace
