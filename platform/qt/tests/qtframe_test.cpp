// Frames and menus on Qt's offscreen platform: the frame is a main window
// whose menu bar is the model's, a pop-up is prepared by its owner before it
// shows, an action chosen on screen reaches the model as the same
// WM_COMMAND the script driver gives, and an action the screen still shows
// enabled after the model greyed it sends nothing. A context menu opens on
// screen at its point.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "plat/qtscreen.h"
#include "plat/qtwidgets.h"
#include "plat/ui_frame.h"
#include "plat/ui_input.h"
#include "plat/ui_menu.h"
#include "plat/ui_script.h"
#include "zantest/temp_dir.h"

using namespace plat;

namespace {

int g_frameArgc = 1;
char g_frameArg0[] = "qtscreen_tests";
char* g_frameArgv[] = {g_frameArg0, nullptr};

MenuItem item(const char* text, std::uint32_t id) {
  MenuItem m;
  m.text = text;
  m.id = id;
  return m;
}

MenuItem popupItem(const char* text, std::vector<MenuItem> items) {
  MenuItem m;
  m.text = text;
  m.popup = true;
  m.items = std::move(items);
  return m;
}

struct Delivered {
  std::vector<std::pair<WPARAM, LPARAM>> commands;
  std::vector<std::pair<WPARAM, LPARAM>> sizes;
  int popups = 0;
  bool greyOnOpen = false;
  WndProc proc() {
    return [this](HWND h, std::uint32_t msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg == WM_COMMAND) commands.emplace_back(wp, lp);
      if (msg == WM_SIZE) sizes.emplace_back(wp, lp);
      if (msg == WM_INITMENUPOPUP) {
        ++popups;
        if (greyOnOpen) enableMenuItem(static_cast<HMENU>(wp), 201, MF_GRAYED);
      }
      return defFrameProc(h, msg, wp, lp);
    };
  }
};

class FramesOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    screen = std::make_unique<qt::Screen>(g_frameArgc, g_frameArgv);
    const HMENU bar = loadMenuIndirect({popupItem("&File", {item("E&xit", 100)}),
                                        popupItem("&Connection", {item("&Connect", 200), item("&Disconnect", 201)})});
    frame =
        createFrameWindow("Connections", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {40, 40, 440, 300}, bar, seen.proc());
    ASSERT_NE(frame, 0u);
    main = qobject_cast<QMainWindow*>(qt::widgetOf(frame));
    ASSERT_NE(main, nullptr);
  }
  void TearDown() override {
    destroyWindow(frame);
    screen.reset();
  }
  QMenu* barPopup(int i) {
    const auto actions = main->menuBar()->actions();
    return i < actions.size() ? actions[i]->menu() : nullptr;
  }
  static QAction* actionFor(QMenu* m, std::uint32_t id) {
    for (QAction* a : m->actions())
      if (a->data().toUInt() == id && !a->menu() && !a->isSeparator()) return a;
    return nullptr;
  }
  std::unique_ptr<qt::Screen> screen;
  Delivered seen;
  HWND frame = 0;
  QMainWindow* main = nullptr;
};

TEST_F(FramesOnScreen, TheBarShowsTheModelsMenuAndTheTitle) {
  EXPECT_EQ(main->windowTitle(), "Connections");
  const auto actions = main->menuBar()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[1]->text(), "&Connection");
  ASSERT_NE(barPopup(1), nullptr);
  EXPECT_EQ(barPopup(1)->actions().size(), 2);
  EXPECT_TRUE(main->isVisible());
  // A bar item the model greys is greyed on screen.
  enableMenuItem(getMenu(frame), 1, MF_BYPOSITION | MF_GRAYED);
  EXPECT_FALSE(main->menuBar()->actions()[1]->isEnabled());
}

TEST_F(FramesOnScreen, AnActionChosenOnScreenArrivesAsTheScriptsCommand) {
  QMenu* conn = barPopup(1);
  ASSERT_NE(conn, nullptr);
  QMetaObject::invokeMethod(conn, "aboutToShow");
  EXPECT_EQ(seen.popups, 1);
  QAction* connect = actionFor(barPopup(1), 200);
  ASSERT_NE(connect, nullptr);
  connect->trigger();
  ASSERT_EQ(seen.commands.size(), 1u);

  UiScript script;
  script.setTarget(frame);
  script.menu(200);
  EXPECT_TRUE(script.runSteps());
  ASSERT_EQ(seen.commands.size(), 2u);
  EXPECT_EQ(seen.commands[0], seen.commands[1]);
  EXPECT_EQ(seen.commands[0], std::make_pair(WPARAM{200}, LPARAM{0}));
}

TEST_F(FramesOnScreen, WhatTheOwnerGreysShowsGreyedAndAStaleActionSendsNothing) {
  seen.greyOnOpen = true;
  QMenu* conn = barPopup(1);
  QAction* stale = actionFor(conn, 201);
  ASSERT_NE(stale, nullptr);
  EXPECT_TRUE(stale->isEnabled());
  QMetaObject::invokeMethod(conn, "aboutToShow");
  QAction* fresh = actionFor(conn, 201);
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->isEnabled());
  // The old action, still enabled on screen, and a forced one: neither is
  // delivered, the model says no.
  stale->setEnabled(true);
  stale->trigger();
  fresh->setEnabled(true);
  fresh->trigger();
  EXPECT_TRUE(seen.commands.empty());
}

TEST_F(FramesOnScreen, AContextMenuOpensAtItsPointAndItsChoiceArrives) {
  const HMENU popup = getSubMenu(getMenu(frame), 1);
  QPointer<QMenu> shown;
  QPoint at;
  // A person picks Connect from the menu on screen.
  QTimer::singleShot(0, qApp, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) shown = m;
    if (!shown) return;
    at = shown->pos();
    if (QAction* a = actionFor(shown, 200)) a->trigger();
  });
  // Nothing chosen in time: the menu is dismissed, and the test fails below.
  QTimer::singleShot(5000, qApp, [] { userCancelMenu(); });
  EXPECT_EQ(trackPopupMenu(popup, 0, 120, 130, frame), 1u);
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(at, QPoint(120, 130));
  ASSERT_EQ(seen.commands.size(), 1u);
  EXPECT_EQ(seen.commands[0].first, 200u);
  QCoreApplication::processEvents();
  EXPECT_TRUE(shown.isNull() || !shown->isVisible());
}

TEST_F(FramesOnScreen, AFrameResizedOrMovedOnScreenIsPlacedSoInTheModel) {
  const HWND view =
      createControl("SysListView32", "", WS_CHILD | WS_VISIBLE, getClientRect(frame), frame, kFrameViewId);
  ASSERT_NE(view, 0u);
  QCoreApplication::processEvents();
  seen.sizes.clear();
  const int bar = menuBarHeight();
  const auto clientSize = [](int w, int h) {
    return std::make_pair(WPARAM{SIZE_RESTORED}, static_cast<LPARAM>((h << 16) | w));
  };
  struct Step {
    QRect onScreen;  // what the window manager makes of the main window
    int sizes;       // WM_SIZE the frame has seen by then
  };
  const Step steps[] = {{{40, 60, 500, 360}, 1}, {{100, 90, 500, 360}, 1}, {{70, 80, 300, 200}, 2}};
  for (const Step& s : steps) {
    main->setGeometry(s.onScreen);
    QCoreApplication::processEvents();
    const QRect g = s.onScreen;
    EXPECT_EQ(clientToScreen(frame, {0, 0, 0, 0}), (Rect{g.x(), g.y() + bar, g.x(), g.y() + bar}));
    EXPECT_EQ(getClientRect(frame), (Rect{0, 0, g.width(), g.height() - bar}));
    EXPECT_EQ(getWindowRect(view), clientToScreen(frame, getClientRect(frame)));
    ASSERT_EQ(seen.sizes.size(), static_cast<std::size_t>(s.sizes));
    EXPECT_EQ(seen.sizes.back(), clientSize(g.width(), g.height() - bar));
    // The model's placing is not pushed back as anything else.
    EXPECT_EQ(main->geometry(), g);
  }
  // The model placing the frame is shown, and comes back as no second WM_SIZE.
  moveWindow(frame, {10, 20, 410, 320});
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.sizes.size(), 3u);
  EXPECT_EQ(getWindowRect(frame), (Rect{10, 20, 410, 320}));
  EXPECT_EQ(main->geometry().topLeft(),
            QPoint(clientToScreen(frame, {0, 0, 0, 0}).left, clientToScreen(frame, {0, 0, 0, 0}).top - bar));
}

TEST_F(FramesOnScreen, RenderedWithAPopupOpen) {
  zantest::TempDir dir;
  const std::string png = dir / "frame_menu.png";
  ASSERT_TRUE(qt::renderFrameWithMenu(frame, 1, png));
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  // The pop-up hangs below the bar, beyond the frame's top strip.
  EXPECT_GE(img.width(), main->width());
  EXPECT_GE(img.height(), main->height());
  EXPECT_EQ(seen.popups, 1);
}

}  // namespace
