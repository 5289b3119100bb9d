// Which connection commands the main menu and the context menu offer, as
// tables over the user's authority, the selection and the selected item's
// image, read from the real menus as a person opens them.
#include <gtest/gtest.h>

#include <map>

#include "manager_fixture.h"
#include "menurules.h"
#include "plat/ui_input.h"
#include "plat/ui_menu.h"

using guitest::GuiManager;
using namespace zangui;

namespace {

// '+' enabled, '-' greyed, ' ' removed; ids in the order below.
constexpr std::uint32_t kMainIds[] = {ID_CONNECT, ID_DISCONNECT, ID_NEW,       ID_DELETE,
                                      ID_RENAME,  ID_SHORTCUT,   ID_PROPERTIES};
constexpr std::uint32_t kContextIds[] = {ID_CONNECT, ID_DISCONNECT, ID_NEW_CONTEXT, ID_DELETE,
                                         ID_RENAME,  ID_SHORTCUT,   ID_PROPERTIES};

std::string states(plat::HMENU menu, const std::uint32_t (&ids)[7]) {
  std::string out;
  for (const std::uint32_t id : ids) {
    const std::uint32_t s = plat::getMenuState(menu, id, plat::MF_BYCOMMAND);
    out += s == 0xFFFFFFFF ? ' ' : (s & (plat::MF_GRAYED | plat::MF_DISABLED)) ? '-' : '+';
  }
  return out;
}

class GuiMenus : public GuiManager {
 protected:
  // The file for the authority: with 1 the list has the new-connection
  // item first.
  void openWith(int authority) {
    open("[ZANDOR]\r\nUserAuthorityLevel=" + std::to_string(authority) +
         "\r\n[A]\r\nSectionType=CONNECTION\r\n[B]\r\nSectionType=CONNECTION\r\n");
  }
  // Selects per the case: "none", "new", "img<N>" (first connection with
  // that image), "several".
  void choose(const std::string& what) {
    const int first = view()->ConnectionAt(0) ? 0 : 1;
    if (what == "none") select({});
    if (what == "new") select({0});
    if (what.rfind("img", 0) == 0) {
      setImage(first, what[3] - '0');
      select({first});
    }
    if (what == "several") select({first, first + 1});
  }
};

struct MenuCase {
  int authority;
  const char* selection;
  const char* main;     // kMainIds
  const char* context;  // kContextIds; nullptr: not shown
};

const MenuCase kCases[] = {
    // authority 1
    {1, "none", "--+----", nullptr},
    {1, "new", "--+----", "  +    "},
    {1, "img1", "+--++++", "+- ++++"},
    {1, "img2", "-+-++++", "-+ ++++"},
    {1, "img3", "+--++++", "-- ++++"},
    {1, "img4", "-+-++++", "-- ++++"},
    {1, "several", "--++---", nullptr},
    // authority 0: no new-connection item
    {0, "none", "-------", nullptr},
    {0, "img1", "+----+-", "+-   + "},
    {0, "img2", "-+---+-", "-+   + "},
    {0, "img3", "-----+-", "--   + "},
    {0, "img4", "-----+-", "--   + "},
    {0, "several", "-------", nullptr},
    // any other authority leaves both menus as loaded
    {7, "none", "+++++++", nullptr},
    {7, "img2", "+++++++", "+++++++"},
    {7, "several", "+++++++", nullptr},
};

TEST_F(GuiMenus, MainMenuAndContextMenuFollowAuthoritySelectionAndImage) {
  for (const MenuCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.authority) + " " + c.selection);
    tpl.reset();
    openWith(c.authority);
    choose(c.selection);
    // The main menu's pop-up as a person opens it.
    const plat::HMENU bar = plat::getMenu(frame()->m_hWnd);
    const plat::HMENU popup = plat::getSubMenu(bar, 0);
    for (const std::uint32_t id : kMainIds) plat::enableMenuItem(popup, id, plat::MF_BYCOMMAND | plat::MF_ENABLED);
    ASSERT_TRUE(plat::userOpenMenuPopup(frame()->m_hWnd, popup, 0));
    EXPECT_EQ(states(popup, kMainIds), c.main);
    // The context menu, asked for with the right button on the selection.
    std::string context = "not shown";
    zantest::TestScript s;
    s.then([&](plat::HWND) {
      if (const auto open = plat::trackedMenu()) {
        context = states(open->menu, kContextIds);
        plat::userCancelMenu();
      }
    });
    view()->ShowContextMenu();
    if (!s.done()) s.runSteps();
    EXPECT_EQ(context, c.context ? c.context : "not shown");
  }
}

TEST_F(GuiMenus, TheRightButtonTheWindowsKeyAndTheMenuKeyOpenTheContextMenuAtTheItem) {
  openWith(1);
  struct Ask {
    const char* how;
    std::function<bool()> act;
  };
  const Ask asks[] = {
      {"right button", [this] { return plat::userRightClick(list(), 2); }},
      {"right Windows key", [this] { return plat::userKey(list(), 0x5C); }},
      {"menu key", [this] { return plat::userContextMenuKey(list()); }},
      {"Shift+F10", [this] { return plat::userContextMenuKey(list(), true); }},
  };
  for (const Ask& a : asks) {
    SCOPED_TRACE(a.how);
    select({2});
    int shown = 0;
    plat::Rect label;
    label.left = plat::LVIR_LABEL;
    plat::sendMessage(list(), plat::LVM_GETITEMRECT, 2, reinterpret_cast<plat::LPARAM>(&label));
    const plat::Rect at = plat::clientToScreen(list(), label);
    zantest::TestScript s;
    s.then([&](plat::HWND) {
      const auto open = plat::trackedMenu();
      ASSERT_TRUE(open.has_value());
      ++shown;
      EXPECT_EQ(open->owner, frame()->m_hWnd);
      EXPECT_EQ(open->x, at.left);
      EXPECT_EQ(open->y, at.bottom);
      plat::userCancelMenu();
    });
    EXPECT_TRUE(a.act());
    EXPECT_EQ(shown, 1);
  }
  // Nothing selected, or two: no menu.
  for (const std::vector<int>& sel : {std::vector<int>{}, std::vector<int>{1, 2}}) {
    select(sel);
    plat::userKey(list(), 0x5C);
    EXPECT_FALSE(plat::trackedMenu().has_value());
  }
}

TEST_F(GuiMenus, TheViewModePopupChecksTheModeShown) {
  openWith(1);
  const plat::HMENU popup = plat::getSubMenu(plat::getMenu(frame()->m_hWnd), 1);
  struct Case {
    std::uint32_t command;
    std::uint32_t style;
    const char* checked;  // 40016 40017 40018 40048
  };
  const Case cases[] = {{ID_VIEW_SMALL, plat::LVS_SMALLICON, "-+--"},
                        {ID_VIEW_LIST, plat::LVS_LIST, "----"},
                        {ID_VIEW_REPORT, plat::LVS_REPORT, "---+"},
                        {ID_VIEW_LARGE, plat::LVS_ICON, "+---"}};
  for (const Case& c : cases) {
    zantest::TestScript s;
    s.setTarget(frame()->m_hWnd);
    s.menu(c.command);
    EXPECT_TRUE(s.runSteps());
    EXPECT_EQ(plat::getWindowLong(list(), plat::GWL_STYLE) & plat::LVS_TYPEMASK, static_cast<plat::LPARAM>(c.style));
    ASSERT_TRUE(plat::userOpenMenuPopup(frame()->m_hWnd, popup, 1));
    std::string checked;
    for (const std::uint32_t id : {ID_VIEW_LARGE, ID_VIEW_SMALL, ID_VIEW_LIST, ID_VIEW_REPORT})
      checked += plat::getMenuState(popup, id, plat::MF_BYCOMMAND) & plat::MF_CHECKED ? '+' : '-';
    EXPECT_EQ(checked, c.checked) << c.command;
  }
  const auto v = plat::viewWindow(list());
  // Small icons from the small list; the report's column fits "New connection".
  EXPECT_NE(v->imageLists[plat::LVSIL_SMALL], 0u);
  EXPECT_NE(v->imageLists[plat::LVSIL_NORMAL], 0u);
  EXPECT_EQ(plat::imageListCount(v->imageLists[plat::LVSIL_SMALL]), 5);
  EXPECT_EQ(v->columns.at(0).width, plat::textWidth("New connection") + 40);
}

}  // namespace
