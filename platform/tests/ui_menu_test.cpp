// Menus of the window model: items changed by command and by position,
// what the owner may change when a pop-up is about to open, and that a
// greyed or removed item's command never reaches the owner, from the bar or
// from a context menu. Also the list view's right button, keys and item
// rectangles that context menus are asked for and placed by.
#include <gtest/gtest.h>

#include <vector>

#include "plat/ui.h"
#include "plat/ui_frame.h"
#include "plat/ui_input.h"
#include "plat/ui_menu.h"
#include "plat/ui_script.h"

using namespace plat;

namespace {

// File: Open 100, separator, Exit 101. Connection: Connect 200,
// Disconnect 201, More: Shortcut 210.
MenuItem command(const char* text, std::uint32_t id) {
  // A plain command item; sampleMenu passes empty text with id 0 for the File separator, and the
  // first test shows it loads as MF_SEPARATOR with id 0.
  MenuItem m;
  m.text = text;
  m.id = id;
  return m;
}

// A pop-up item whose id is left as MenuItem has it; once loaded, getMenuItemID reports 0xFFFFFFFF
// for such an item.
MenuItem popupOf(const char* text, std::vector<MenuItem> items) {
  MenuItem m;
  m.text = text;
  m.popup = true;
  m.items = std::move(items);
  return m;
}

// Two pop-ups on the bar. The nested More sits at position 2 of Connection, which is where
// getSubMenu(conn, 2) and the position cases below expect it.
std::vector<MenuItem> sampleMenu() {
  return {popupOf("&File", {command("&Open", 100), command("", 0), command("E&xit", 101)}),
          popupOf("&Connection", {command("&Connect", 200), command("&Disconnect", 201),
                                  popupOf("&More", {command("&Shortcut", 210)})})};
}

// Records the id of each WM_COMMAND and the (menu, position) of each WM_INITMENUPOPUP. onPopup
// lets a test change a pop-up before it shows, and every message still goes on to defFrameProc.
struct Commands {
  std::vector<std::uint32_t> ids;
  std::vector<std::pair<HMENU, int>> popups;
  std::function<void(HMENU, int)> onPopup;
  // The lambda holds this, so a Commands must outlive the window using its procedure; the fixture
  // destroys the frame in TearDown while its members still exist.
  WndProc proc() {
    return [this](HWND h, std::uint32_t msg, WPARAM wp, LPARAM lp) -> LRESULT {
      // The command id is the low word of wParam.
      if (msg == WM_COMMAND) ids.push_back(static_cast<std::uint32_t>(wp & 0xFFFF));
      if (msg == WM_INITMENUPOPUP) {
        // wParam is the opening menu and the low word of lParam is its position in the parent, for
        // example 1 for Connection.
        popups.emplace_back(static_cast<HMENU>(wp), static_cast<int>(lp & 0xFFFF));
        // The pop-up is recorded before the hook runs, so a hook that returns early still leaves
        // its entry.
        if (onPopup) onPopup(static_cast<HMENU>(wp), static_cast<int>(lp & 0xFFFF));
      }
      return defFrameProc(h, msg, wp, lp);
    };
  }
};

class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bar is built first and handed to the frame, which then owns it; TearDown relies on this
    // when it expects the bar gone with the frame.
    bar = loadMenuIndirect(sampleMenu());
    ASSERT_NE(bar, 0u);
    frame = createFrameWindow("Menus", WS_OVERLAPPED | WS_CAPTION, {0, 0, 400, 300}, bar, seen.proc());
    ASSERT_NE(frame, 0u);
  }
  void TearDown() override {
    // Guarded so that a frame already destroyed is not destroyed twice.
    if (isWindow(frame)) destroyWindow(frame);
    EXPECT_FALSE(isMenu(bar));  // the frame's menu goes with it
  }
  HMENU bar = 0;
  HWND frame = 0;
  Commands seen;
};

TEST_F(Menus, LoadedFromItemsWithPopupsSeparatorsAndIds) {
  EXPECT_EQ(getMenuItemCount(bar), 2);
  const HMENU file = getSubMenu(bar, 0);
  const HMENU conn = getSubMenu(bar, 1);
  ASSERT_NE(file, 0u);
  ASSERT_NE(conn, 0u);
  // File's first item is a command, so it has no submenu.
  EXPECT_EQ(getSubMenu(file, 0), 0u);
  EXPECT_EQ(getMenuItemCount(file), 3);
  EXPECT_EQ(getMenuItemID(file, 0), 100u);
  EXPECT_EQ(getMenuItemID(file, 1), 0u);  // separator
  EXPECT_EQ(getMenuState(file, 1, MF_BYPOSITION), MF_SEPARATOR);
  // Position 3 is past File's three items and gives the same 0xFFFFFFFF as a pop-up.
  EXPECT_EQ(getMenuItemID(file, 3), 0xFFFFFFFFu);
  EXPECT_EQ(getMenuItemID(bar, 0), 0xFFFFFFFFu);  // a pop-up
  EXPECT_EQ(getMenuString(bar, 1, MF_BYPOSITION), "&Connection");
  // By command the search descends into nested pop-ups: 210 lives in More inside Connection but is
  // found from the bar.
  EXPECT_EQ(getMenuString(bar, 210, MF_BYCOMMAND), "&Shortcut");
  EXPECT_EQ(getMenu(frame), bar);
}

TEST_F(Menus, EnableCheckAndRemoveByCommandAndByPosition) {
  enum Op { Enable, Check, Remove };
  struct Case {
    const char* what;
    Op op;
    int popup;  // the menu asked: -1 the bar, else that pop-up of the bar
    std::uint32_t item;
    std::uint32_t flags;
    std::uint32_t result;      // the former state (Remove: 1 or 0)
    std::uint32_t command;     // then the state of this command
    std::uint32_t stateAfter;  // 0xFFFFFFFF: gone
  };
  const std::uint32_t none = 0xFFFFFFFFu;
  // The cases share one menu and run in order, so each sees the changes made before it. "enable
  // again" reads the MF_GRAYED that the first case left on 201, and "unknown command" finds 200
  // still disabled by the third case. Flags without MF_BYPOSITION are taken by command.
  const Case cases[] = {
      {"grey by command", Enable, -1, 201, MF_BYCOMMAND | MF_GRAYED, MF_ENABLED, 201, MF_GRAYED},
      {"grey by command in a nested pop-up", Enable, -1, 210, MF_GRAYED, MF_ENABLED, 210, MF_GRAYED},
      {"disable by position", Enable, 1, 0, MF_BYPOSITION | MF_DISABLED, MF_ENABLED, 200, MF_DISABLED},
      {"enable again returns the grey", Enable, 1, 1, MF_BYPOSITION | MF_ENABLED, MF_GRAYED, 201, MF_ENABLED},
      {"unknown command", Enable, -1, 999, MF_GRAYED, none, 200, MF_DISABLED},
      {"position out of range", Enable, 0, 7, MF_BYPOSITION | MF_GRAYED, none, 100, MF_ENABLED},
      {"a command is not a position", Enable, 0, 100, MF_BYPOSITION | MF_GRAYED, none, 100, MF_ENABLED},
      {"check by command", Check, -1, 100, MF_CHECKED, MF_UNCHECKED, 100, MF_CHECKED},
      {"check again returns checked", Check, 0, 0, MF_BYPOSITION | MF_CHECKED, MF_CHECKED, 100, MF_CHECKED},
      {"uncheck by position", Check, 0, 0, MF_BYPOSITION | MF_UNCHECKED, MF_CHECKED, 100, MF_UNCHECKED},
      {"check unknown", Check, -1, 998, MF_CHECKED, none, 100, MF_UNCHECKED},
      {"remove by command", Remove, -1, 101, MF_BYCOMMAND, 1, 101, none},
      {"remove a removed one", Remove, -1, 101, MF_BYCOMMAND, 0, 101, none},
      {"remove by position", Remove, 1, 0, MF_BYPOSITION, 1, 200, none},
      {"the next moved up", Enable, 1, 0, MF_BYPOSITION | MF_GRAYED, MF_ENABLED, 201, MF_GRAYED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resolved anew for each case, after any earlier removals.
    const HMENU m = c.popup < 0 ? bar : getSubMenu(bar, c.popup);
    std::uint32_t r = 0;
    switch (c.op) {
      case Enable:
        r = enableMenuItem(m, c.item, c.flags);
        break;
      case Check:
        r = checkMenuItem(m, c.item, c.flags);
        break;
      case Remove:
        // removeMenu gives a bool, mapped to 1 or 0 so it fits the result column.
        r = removeMenu(m, c.item, c.flags) ? 1 : 0;
        break;
    }
    EXPECT_EQ(r, c.result);
    // The state is always read from the bar by command, so a change made inside a pop-up is
    // checked through the nested search.
    const std::uint32_t st = getMenuState(bar, c.command, MF_BYCOMMAND);
    if (c.stateAfter == none) {
      EXPECT_EQ(st, none);
    } else {
      ASSERT_NE(st, none);
      // Only the grey, disabled and check bits are compared, so other state bits cannot fail a
      // case.
      EXPECT_EQ(st & (MF_GRAYED | MF_DISABLED | MF_CHECKED), c.stateAfter);
    }
  }
  // File lost 101 (3 - 1) and Connection lost 200 (3 - 1), so each ends with two items.
  EXPECT_EQ(getMenuItemCount(getSubMenu(bar, 0)), 2);
  EXPECT_EQ(getMenuItemCount(getSubMenu(bar, 1)), 2);
}

TEST_F(Menus, RemovingAPopupKeepsItAndDestroyingTakesItsPopups) {
  const HMENU conn = getSubMenu(bar, 1);
  const HMENU more = getSubMenu(conn, 2);
  // Removing the bar's item only detaches Connection: it stays a menu with its items until
  // destroyMenu, which also takes the nested More.
  EXPECT_TRUE(removeMenu(bar, 1, MF_BYPOSITION));
  EXPECT_EQ(getMenuItemCount(bar), 1);
  EXPECT_TRUE(isMenu(conn));
  EXPECT_EQ(getMenuItemID(conn, 0), 200u);
  EXPECT_TRUE(destroyMenu(conn));
  EXPECT_FALSE(isMenu(conn));
  EXPECT_FALSE(isMenu(more));
  EXPECT_FALSE(destroyMenu(conn));
}

TEST_F(Menus, TheOwnerChangesAPopupBeforeItOpensAndOnlyWhatIsLeftArrives) {
  // What a frame does for its connection pop-up: grey one command,
  // remove another, check a third.
  seen.onPopup = [](HMENU popup, int) {
    // The hook fires for any pop-up, so it acts only on the one whose first item is 200.
    if (getMenuItemID(popup, 0) != 200) return;
    enableMenuItem(popup, 200, MF_GRAYED);
    removeMenu(popup, 201, MF_BYCOMMAND);
    checkMenuItem(popup, 210, MF_CHECKED);
  };
  const HMENU conn = getSubMenu(bar, 1);
  ASSERT_TRUE(userOpenMenuPopup(frame, conn, 1));
  ASSERT_EQ(seen.popups.size(), 1u);
  EXPECT_EQ(seen.popups[0], std::make_pair(conn, 1));
  const auto v = viewMenu(conn);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[0].id, 200u);
  EXPECT_FALSE((*v)[0].enabled);
  // Once 201 is removed, More moves up from position 2 to 1, and its view entry carries its
  // handle.
  EXPECT_EQ((*v)[1].popup, getSubMenu(conn, 1));
  // The check on 210 was made through Connection by command and reached the nested More.
  EXPECT_EQ(getMenuState(bar, 210, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

  // Greyed, removed and unknown commands are refused and send no WM_COMMAND; only 210 and 100 are
  // recorded.
  EXPECT_FALSE(userChooseMenuItem(frame, 200));  // greyed
  EXPECT_FALSE(userChooseMenuItem(frame, 201));  // removed
  EXPECT_FALSE(userChooseMenuItem(frame, 555));  // never there
  EXPECT_TRUE(userChooseMenuItem(frame, 210));
  EXPECT_TRUE(userChooseMenuItem(frame, 100));
  EXPECT_EQ(seen.ids, (std::vector<std::uint32_t>{210, 100}));
}

TEST_F(Menus, AGreyedPopupKeepsItsItemsFromBeingChosen) {
  // A command is chosen only when every pop-up on its path is enabled. Greying Connection blocks
  // 200 and 210, and with More greyed, re-enabling Connection frees only 200.
  enableMenuItem(bar, 1, MF_BYPOSITION | MF_GRAYED);
  EXPECT_FALSE(userChooseMenuItem(frame, 200));
  EXPECT_FALSE(userChooseMenuItem(frame, 210));
  enableMenuItem(getSubMenu(bar, 1), 2, MF_BYPOSITION | MF_GRAYED);
  enableMenuItem(bar, 1, MF_BYPOSITION | MF_ENABLED);
  EXPECT_FALSE(userChooseMenuItem(frame, 210));
  EXPECT_TRUE(userChooseMenuItem(frame, 200));
  EXPECT_EQ(seen.ids, (std::vector<std::uint32_t>{200}));
}

TEST_F(Menus, TheScriptOpensThePopupsOnTheWayAndAGreyedCommandNeverArrives) {
  seen.onPopup = [](HMENU popup, int) {
    if (getMenuItemID(popup, 0) == 200) enableMenuItem(popup, 201, MF_GRAYED);
  };
  UiScript script;
  std::vector<std::string> failures;
  script.onFailure([&](const std::string& f) { failures.push_back(f); });
  script.setTarget(frame);
  // The hook greys 201 as Connection opens. The single failure and the absent 210 show that the
  // run stops at the first failing step.
  script.menu(200).menu(201).menu(210);
  EXPECT_FALSE(script.runSteps());
  // 200 arrived after its pop-up opened; 201 was greyed as it opened.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("201"), std::string::npos) << failures[0];
  EXPECT_EQ(seen.ids, (std::vector<std::uint32_t>{200}));
  // Connection opens at least once for 200 and once for 201.
  ASSERT_GE(seen.popups.size(), 2u);
  EXPECT_EQ(seen.popups[0].first, getSubMenu(bar, 1));
}

TEST_F(Menus, AContextMenuDeliversTheChosenCommandOnceTheOwnerPreparedIt) {
  const HMENU popup = getSubMenu(bar, 1);
  seen.onPopup = [](HMENU p, int) { enableMenuItem(p, 201, MF_GRAYED); };
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::uint32_t choose;  // 0: dismiss
    std::uint32_t result;
    std::vector<std::uint32_t> arrives;
  };
  const Case cases[] = {
      {"chosen", 0, 200, 1, {200}},
      {"greyed by the owner", 0, 201, 0, {}},
      {"dismissed", 0, 0, 0, {}},
      {"returned, not sent", TPM_RETURNCMD, 210, 210, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen.ids.clear();
    seen.popups.clear();
    UiScript script;
    std::vector<std::string> failures;
    script.onFailure([&](const std::string& f) { failures.push_back(f); });
    script.setTarget(frame);
    std::optional<TrackedMenu> open;
    // Runs while trackPopupMenu is tracking, so the open menu and its position can be read.
    script.then([&](HWND) { open = trackedMenu(); });
    if (c.choose) script.menu(c.choose);
    // When nothing is delivered, a cancel is queued so that tracking ends. In the greyed case it
    // follows the failed choice of 201.
    if (c.choose == 0 || c.result == 0) script.then([](HWND) { userCancelMenu(); });
    // Without flags the result is 1 for a sent command. With TPM_RETURNCMD the chosen id comes
    // back (210) and no WM_COMMAND is sent.
    EXPECT_EQ(trackPopupMenu(popup, c.flags, 30, 40, frame), c.result);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->menu, popup);
    EXPECT_EQ(open->owner, frame);
    EXPECT_EQ(open->x, 30);
    EXPECT_EQ(open->y, 40);
    EXPECT_FALSE(trackedMenu());
    // There is one WM_INITMENUPOPUP a tracking, even when the chosen 210 sits in the nested More.
    EXPECT_EQ(seen.popups.size(), 1u);
    EXPECT_EQ(seen.ids, c.arrives);
    enableMenuItem(popup, 201, MF_ENABLED);
  }
}

TEST_F(Menus, QuitDismissesAContextMenuAndReachesTheOuterLoop) {
  UiScript script;
  script.setTarget(frame);
  // A quit posted during tracking ends the menu with 0 and no command. The quit is kept for the
  // outer runMessageLoop, which returns its code 7.
  script.then([](HWND) { postQuitMessage(7); });
  EXPECT_EQ(trackPopupMenu(getSubMenu(bar, 0), 0, 0, 0, frame), 0u);
  EXPECT_TRUE(seen.ids.empty());
  EXPECT_EQ(runMessageLoop(), 7);
}

// ---- List view input that asks for context menus ----

struct ListNotes {
  // item is -1 for key notes and vk is 0 for click notes.
  struct Note {
    std::uint32_t code;
    int item;
    int vk;
  };
  std::vector<Note> notes;
  int contextMenus = 0;
  WndProc proc() {
    return [this](HWND h, std::uint32_t msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg == WM_NOTIFY) {
        // lParam points at a header whose code decides the full structure: NMLVKEYDOWN for keys,
        // NMLISTVIEW for clicks.
        const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
        if (hdr->code == LVN_KEYDOWN)
          notes.push_back({hdr->code, -1, reinterpret_cast<const NMLVKEYDOWN*>(lp)->wVKey});
        else if (hdr->code == NM_RCLICK || hdr->code == NM_DBLCLK)
          notes.push_back({hdr->code, reinterpret_cast<const NMLISTVIEW*>(lp)->iItem, 0});
      }
      // Only WM_CONTEXTMENU with lParam -1 is counted. Here those come from the context-menu key
      // and Shift+F10, not from the right button.
      if (msg == WM_CONTEXTMENU && lp == -1) ++contextMenus;
      return defFrameProc(h, msg, wp, lp);
    };
  }
};

class ListInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The frame has no menu (0).
    frame = createFrameWindow("List", WS_OVERLAPPED | WS_CAPTION, {0, 0, 400, 300}, 0, notes.proc());
    // The id kFrameViewId is what the script steps use to find the list.
    list = createControl("SysListView32", "", WS_CHILD | WS_VISIBLE | WS_BORDER, {0, 0, 300, 200}, frame, kFrameViewId);
    ASSERT_NE(list, 0u);
    for (const char* name : {"New", "Office", "Home", "Road"}) {
      LVITEM it;
      it.mask = LVIF_TEXT;
      // Index 99 is past the end, so each name is appended: New 0, Office 1, Home 2, Road 3, as
      // the rectangle widths below bear out.
      it.iItem = 99;
      it.pszText = const_cast<char*>(name);
      sendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    }
    setFocus(list);
  }
  void TearDown() override { destroyWindow(frame); }
  int selected() {
    // The first selected index searching from -1; -1 when none is selected.
    return static_cast<int>(sendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }
  HWND frame = 0, list = 0;
  ListNotes notes;
};

TEST_F(ListInput, RightButtonSelectsThenNotifies) {
  ASSERT_TRUE(userRightClick(list, 2));
  EXPECT_EQ(selected(), 2);
  ASSERT_EQ(notes.notes.size(), 1u);
  EXPECT_EQ(notes.notes[0].code, NM_RCLICK);
  EXPECT_EQ(notes.notes[0].item, 2);
  // A click on no item still notifies, with item -1.
  EXPECT_TRUE(userRightClick(list, -1));  // on no item: the selection stays
  EXPECT_EQ(selected(), 2);
  EXPECT_EQ(notes.notes.back().item, -1);
  // Item 4 is past the four items, and a disabled list refuses the click.
  EXPECT_FALSE(userRightClick(list, 4));
  enableWindow(list, false);
  EXPECT_FALSE(userRightClick(list, 1));
}

TEST_F(ListInput, KeysReachTheOwnerWithTheirVirtualKey) {
  // 0x5C, an unnamed key, is passed through in wVKey like the named ones.
  for (const int vk : {VK_DELETE, VK_RETURN, VK_APPS, 0x5C}) {
    notes.notes.clear();
    EXPECT_TRUE(userKey(list, vk));
    ASSERT_EQ(notes.notes.size(), 1u) << vk;
    EXPECT_EQ(notes.notes[0].code, LVN_KEYDOWN);
    EXPECT_EQ(notes.notes[0].vk, vk);
  }
}

TEST_F(ListInput, ContextMenuKeyAndShiftF10AskForAContextMenu) {
  UiScript script;
  std::vector<std::string> failures;
  script.onFailure([&](const std::string& f) { failures.push_back(f); });
  script.setTarget(frame);
  // The right click gives NM_RCLICK. The context key gives LVN_KEYDOWN with VK_APPS plus a
  // keyboard WM_CONTEXTMENU. Shift+F10 gives only the WM_CONTEXTMENU, hence two notes and two
  // context menus.
  script.rightClick(kFrameViewId, 1).contextMenuKey(kFrameViewId).shiftF10(kFrameViewId);
  EXPECT_TRUE(script.runSteps());
  EXPECT_TRUE(failures.empty());
  ASSERT_EQ(notes.notes.size(), 2u);
  EXPECT_EQ(notes.notes[0].code, NM_RCLICK);
  EXPECT_EQ(notes.notes[1].code, LVN_KEYDOWN);
  EXPECT_EQ(notes.notes[1].vk, VK_APPS);
  EXPECT_EQ(notes.contextMenus, 2);
}

TEST_F(ListInput, ItemRectanglesFollowTheMode) {
  struct Case {
    std::uint32_t mode;
    int item;
    int part;
    Rect expected;
  };
  // Large icons: cells of 76 x 64, three to a row of 300 pixels; the label
  // under the 32-pixel icon. Other modes: a row of 17 pixels each, the
  // label after the 16-pixel icon, under the header in report mode.
  const Case cases[] = {
      {LVS_ICON, 0, LVIR_LABEL, {0, 36, 76, 49}},
      {LVS_ICON, 2, LVIR_LABEL, {152, 36, 228, 49}},
      {LVS_ICON, 3, LVIR_ICON, {22, 66, 54, 98}},
      {LVS_LIST, 1, LVIR_LABEL, {20, 17, 20 + 6 * 6 + 4, 34}},
      {LVS_SMALLICON, 2, LVIR_BOUNDS, {0, 34, 20 + 4 * 6 + 4, 51}},
      {LVS_REPORT, 0, LVIR_LABEL, {20, 20, 20 + 3 * 6 + 4, 37}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " item " << c.item);
    // Only the LVS_TYPEMASK bits are replaced, so the same list and items serve every mode.
    setWindowLong(list, GWL_STYLE, static_cast<LPARAM>((getWindowLong(list, GWL_STYLE) & ~LVS_TYPEMASK) | c.mode));
    // The part to measure goes in left, as LVM_GETITEMRECT reads it on input.
    Rect r{c.part, 0, 0, 0};
    ASSERT_EQ(sendMessage(list, LVM_GETITEMRECT, static_cast<WPARAM>(c.item), reinterpret_cast<LPARAM>(&r)), 1);
    EXPECT_EQ(r, c.expected);
  }
  Rect r{LVIR_LABEL, 0, 0, 0};
  // There is no item 9, so the call returns 0.
  EXPECT_EQ(sendMessage(list, LVM_GETITEMRECT, 9, reinterpret_cast<LPARAM>(&r)), 0);
  EXPECT_EQ(sendMessage(list, LVM_ARRANGE, LVA_ALIGNLEFT, 0), 1);
}

}  // namespace
