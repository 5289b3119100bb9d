// The control classes of the window model: messages in, state and
// notifications out, and user actions through the entry points.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "plat/ui.h"
#include "plat/ui_input.h"
#include "zantest/ui_recorder.h"

using namespace plat;
using zantest::Recorder;
using zantest::Seen;

namespace {

// A modeless dialog to put controls in, recording what they tell it.
class Controls : public ::testing::Test {
 protected:
  // Each test gets a fresh modeless dialog whose procedure is the recorder's; clearing afterwards
  // drops whatever creation reported, so each expected list holds only that test's own
  // notifications.
  void SetUp() override {
    DialogTemplate t;
    t.cx = 200;
    t.cy = 150;
    t.style = WS_POPUP | WS_CAPTION;
    t.caption = "Controls";
    dlg = createDialogIndirect(t, 0, rec.proc());
    ASSERT_NE(dlg, 0u);
    rec.clear();
  }
  // A test may destroy the dialog itself, as the list view data test does, so it is destroyed here
  // only if it still exists.
  void TearDown() override {
    if (isWindow(dlg)) destroyWindow(dlg);
  }
  // Creates a child of the dialog with the given class and id, always adding WS_VISIBLE and
  // WS_TABSTOP; the default rectangle is 100 by 20. A failed creation is reported with the class
  // name, and the 0 handle is still returned.
  HWND make(const char* cls, int id, std::uint32_t style, const char* text = "", Rect r = {10, 10, 110, 30}) {
    const HWND h = createControl(cls, text, style | WS_VISIBLE | WS_TABSTOP, r, dlg, id);
    EXPECT_NE(h, 0u) << cls;
    return h;
  }
  LRESULT send(HWND h, std::uint32_t m, WPARAM w = 0, LPARAM l = 0) { return sendMessage(h, m, w, l); }
  // String messages take the C string's address in the LPARAM.
  LRESULT sendText(HWND h, std::uint32_t m, WPARAM w, const char* s) {
    return sendMessage(h, m, w, reinterpret_cast<LPARAM>(s));
  }
  // The record a WM_COMMAND notification leaves in the recorder: the control id and the
  // notification code.
  Seen cmd(int id, std::uint32_t code) { return {WM_COMMAND, id, code}; }

  HWND dlg = 0;
  // Records what the dialog hears; a test sets its then hook to answer messages as the dialog's
  // owner would.
  Recorder rec;
};

TEST_F(Controls, EditTextLimitsPasswordAndReadOnly) {
  const HWND e = make("EDIT", 100, ES_AUTOHSCROLL);
  // The limit is counted in bytes: the program's 8 bytes are cut to 5, and WM_GETTEXTLENGTH
  // reports 5.
  send(e, EM_LIMITTEXT, 5);
  EXPECT_EQ(send(e, EM_GETLIMITTEXT), 5);
  // A program's text is cut at the limit too, and raises EN_CHANGE.
  EXPECT_TRUE(setWindowText(e, "abcdefgh"));
  EXPECT_EQ(getWindowText(e), "abcde");
  EXPECT_EQ(send(e, WM_GETTEXTLENGTH), 5);
  EXPECT_EQ(rec.seen, std::vector<Seen>{cmd(100, EN_CHANGE)});
  rec.clear();

  // Typing: cut at the limit, never inside a character; the same text
  // again changes nothing and tells nothing.
  EXPECT_TRUE(userType(e, "x\xc3\xa9\xc3\xa9z"));  // x é é z: 6 bytes
  // With 5 bytes allowed, x and the two two-byte characters fill exactly 5, so z is dropped.
  // Typing the same text again leaves it unchanged, so rec.seen still holds one EN_CHANGE.
  EXPECT_EQ(getWindowText(e), "x\xc3\xa9\xc3\xa9");
  EXPECT_TRUE(userType(e, "x\xc3\xa9\xc3\xa9"));
  EXPECT_EQ(rec.seen, std::vector<Seen>{cmd(100, EN_CHANGE)});

  // Read back into a small buffer: cut, terminated, whole characters.
  char buf[5];
  // Filling with Q first shows that the terminator really is written. The buffer of 5 holds 4
  // bytes: x and one two-byte character take 3, and the second would make 5, so the copy returns
  // 3.
  std::memset(buf, 'Q', sizeof buf);
  EXPECT_EQ(getWindowText(e, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "x\xc3\xa9");
  // With a size of 1 only the terminator fits, and the result is 0.
  EXPECT_EQ(getWindowText(e, buf, 1), 0);
  EXPECT_STREQ(buf, "");

  send(e, EM_SETREADONLY, 1);
  EXPECT_TRUE(getWindowLong(e, GWL_STYLE) & ES_READONLY);
  // Read-only refuses typing, and so does a disabled parent while the edit itself stays enabled;
  // neither attempt changes the text.
  EXPECT_FALSE(userType(e, "no"));
  send(e, EM_SETREADONLY, 0);
  enableWindow(dlg, false);
  EXPECT_FALSE(userType(e, "no")) << "a disabled parent takes no input";
  enableWindow(dlg, true);
  EXPECT_EQ(getWindowText(e), "x\xc3\xa9\xc3\xa9");
}

TEST_F(Controls, ComboBoxListsAndOnlyAUserPickRaisesSelChange) {
  const HWND c = make("COMBOBOX", 200, CBS_DROPDOWN | CBS_SORT, "", {10, 10, 110, 110});
  // A drop-down combo keeps the closed height, even though the rectangle asks for 100 pixels.
  EXPECT_EQ(getWindowRect(c).height(), kComboClosedHeight);
  // CBS_SORT orders the entries without regard to case: Apple, fig, pear.
  for (const char* s : {"pear", "Apple", "fig"}) EXPECT_GE(sendText(c, CB_ADDSTRING, 0, s), 0);
  EXPECT_EQ(send(c, CB_GETCOUNT), 3);
  char buf[16];
  send(c, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf));
  EXPECT_STREQ(buf, "Apple");
  // FINDSTRINGEXACT matches the whole text regardless of case, so FIG finds fig at 1. FINDSTRING
  // matches a prefix, so pe finds pear at 2, and a miss gives CB_ERR.
  EXPECT_EQ(sendText(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), "FIG"), 1);
  EXPECT_EQ(sendText(c, CB_FINDSTRING, static_cast<WPARAM>(-1), "pe"), 2);
  EXPECT_EQ(static_cast<std::uint32_t>(sendText(c, CB_FINDSTRING, static_cast<WPARAM>(-1), "kiwi")), CB_ERR);

  // Out of range is refused and changes nothing.
  EXPECT_EQ(send(c, CB_SETCURSEL, 1), 1);
  // With 3 entries, indices 3 and 99 are out of range. Each message refuses them with CB_ERR and a
  // user pick fails, so the selection stays at 1.
  for (WPARAM bad : {WPARAM{3}, WPARAM{99}}) {
    EXPECT_EQ(static_cast<std::uint32_t>(send(c, CB_SETCURSEL, bad)), CB_ERR);
    EXPECT_EQ(static_cast<std::uint32_t>(send(c, CB_GETLBTEXTLEN, bad)), CB_ERR);
    EXPECT_EQ(static_cast<std::uint32_t>(send(c, CB_DELETESTRING, bad)), CB_ERR);
    EXPECT_EQ(static_cast<std::uint32_t>(send(c, CB_SETITEMDATA, bad, 7)), CB_ERR);
    EXPECT_FALSE(userPick(c, static_cast<int>(bad)));
  }
  EXPECT_EQ(send(c, CB_GETCURSEL), 1);
  EXPECT_EQ(getWindowText(c), "fig");
  EXPECT_TRUE(rec.seen.empty()) << "CB_SETCURSEL raises nothing";

  // A user pick raises CBN_SELCHANGE, and typing into the drop-down's edit then raises
  // CBN_EDITCHANGE, in that order.
  EXPECT_TRUE(userPick(c, 2));
  EXPECT_EQ(getWindowText(c), "pear");
  EXPECT_TRUE(userType(c, "plum"));
  EXPECT_EQ(getWindowText(c), "plum");
  EXPECT_EQ(rec.seen, (std::vector<Seen>{cmd(200, CBN_SELCHANGE), cmd(200, CBN_EDITCHANGE)}));
  rec.clear();

  // Opening the list tells the owner first, so that it can size the list.
  rec.then = [&](HWND, std::uint32_t m, WPARAM wp, LPARAM) -> LRESULT {
    // WM_COMMAND carries the notification code in the high word of WPARAM and the control id in
    // the low word.
    if (m == WM_COMMAND && ((wp >> 16) & 0xFFFF) == CBN_DROPDOWN) {
      const int n = static_cast<int>(send(c, CB_GETCOUNT));
      const Rect r = getWindowRect(c);
      EXPECT_FALSE(send(c, CB_GETDROPPEDSTATE));
      setWindowPos(c, 0, 0, r.width(), (n + 1) * r.height(), SWP_NOMOVE | SWP_NOZORDER);
    }
    return 0;
  };
  EXPECT_TRUE(userDropDown(c, true));
  EXPECT_TRUE(send(c, CB_GETDROPPEDSTATE));
  // Three entries give (3+1) times the closed height. That height becomes the drop list's, while
  // the window itself keeps the closed height.
  EXPECT_EQ(viewWindow(c)->dropHeight, 4 * kComboClosedHeight);
  EXPECT_EQ(getWindowRect(c).height(), kComboClosedHeight);
  EXPECT_TRUE(userDropDown(c, false));
  EXPECT_EQ(rec.seen, (std::vector<Seen>{cmd(200, CBN_DROPDOWN), cmd(200, CBN_CLOSEUP)}));

  // Deleting returns the number of entries left, 2.
  EXPECT_EQ(send(c, CB_DELETESTRING, 0), 2);
  send(c, CB_RESETCONTENT);
  EXPECT_EQ(send(c, CB_GETCOUNT), 0);
}

TEST_F(Controls, DropDownListShowsOnlyItsEntries) {
  const HWND c = make("COMBOBOX", 201, CBS_DROPDOWNLIST, "", {10, 10, 110, 110});
  sendText(c, CB_ADDSTRING, 0, "COM1");
  sendText(c, CB_ADDSTRING, 0, "COM2");
  // A drop-down list has no edit, so typing is refused. WM_SETTEXT only selects an existing entry,
  // matched regardless of case, and returns CB_ERR when none matches.
  EXPECT_FALSE(userType(c, "COM9"));
  EXPECT_EQ(static_cast<std::uint32_t>(sendMessage(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("COM9"))), CB_ERR);
  EXPECT_EQ(send(c, CB_GETCURSEL), -1);
  EXPECT_EQ(sendMessage(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("com2")), 1);
  EXPECT_EQ(send(c, CB_GETCURSEL), 1);
  EXPECT_EQ(getWindowText(c), "COM2");
  // CB_SELECTSTRING returns the index it selected; like the other program calls here, it raises no
  // notification.
  EXPECT_EQ(sendText(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), "COM1"), 0);
  EXPECT_EQ(getWindowText(c), "COM1");
  EXPECT_TRUE(rec.seen.empty());
}

TEST_F(Controls, ListBoxNotifiesOnlyWithNotifyStyle) {
  struct Case {
    std::uint32_t style;
    std::vector<Seen> expected;
  };
  // The same steps run with and without LBS_NOTIFY; only the notify style turns the user's pick
  // and double click into notifications.
  const Case cases[] = {
      {LBS_NOTIFY, {cmd(300, LBN_SELCHANGE), cmd(300, LBN_SELCHANGE), cmd(300, LBN_DBLCLK)}},
      {0, {}},
  };
  for (const auto& k : cases) {
    rec.clear();
    const HWND l = make("LISTBOX", 300, k.style);
    for (const char* s : {"one", "two", "three"}) sendText(l, LB_ADDSTRING, 0, s);
    // Inserting at 0 shifts the others, giving zero, one, two, three. Index 3 is therefore three,
    // 5 characters long, and index 4 is past the end.
    sendText(l, LB_INSERTSTRING, 0, "zero");
    EXPECT_EQ(send(l, LB_GETCOUNT), 4);
    EXPECT_EQ(send(l, LB_GETTEXTLEN, 3), 5);
    EXPECT_EQ(send(l, LB_SETITEMDATA, 1, 77), 1);
    EXPECT_EQ(send(l, LB_GETITEMDATA, 1), 77);
    EXPECT_EQ(static_cast<std::uint32_t>(send(l, LB_GETITEMDATA, 4)), LB_ERR);
    // The program's selection raises nothing. The pick of 1 raises SELCHANGE, and the double click
    // on 3 raises SELCHANGE then DBLCLK. The double click on the missing item 4 is refused, so the
    // selection ends at 3.
    send(l, LB_SETCURSEL, 2);
    EXPECT_TRUE(userPick(l, 1));
    EXPECT_TRUE(userDoubleClick(l, 3));
    EXPECT_FALSE(userDoubleClick(l, 4));
    EXPECT_EQ(send(l, LB_GETCURSEL), 3);
    EXPECT_EQ(rec.seen, k.expected) << "style " << k.style;
    send(l, LB_SETHORIZONTALEXTENT, 250);
    EXPECT_EQ(send(l, LB_GETHORIZONTALEXTENT), 250);
    // The list box is destroyed so that the next case can create another with id 300.
    destroyWindow(l);
  }
}

TEST_F(Controls, ButtonsCheckAndRadioGroups) {
  const HWND push = make("BUTTON", 1, BS_DEFPUSHBUTTON, "OK");
  const HWND chk = make("BUTTON", 10, BS_AUTOCHECKBOX, "Check");
  const HWND manual = make("BUTTON", 11, BS_CHECKBOX, "Manual");
  const HWND r1 = make("BUTTON", 20, BS_AUTORADIOBUTTON | WS_GROUP, "A");
  const HWND r2 = make("BUTTON", 21, BS_AUTORADIOBUTTON, "B");
  const HWND r3 = make("BUTTON", 22, BS_AUTORADIOBUTTON, "C");
  const HWND other = make("BUTTON", 30, BS_AUTORADIOBUTTON | WS_GROUP, "Other group");
  const HWND group = make("BUTTON", 40, BS_GROUPBOX, "Group");
  // Checks the radio button of the second group, the one that starts at id 30 with WS_GROUP, so
  // that the first group's clicks can be shown to leave it alone.
  checkDlgButton(dlg, 30, BST_CHECKED);

  EXPECT_TRUE(userClick(push));
  EXPECT_TRUE(userClick(chk));
  EXPECT_EQ(isDlgButtonChecked(dlg, 10), BST_CHECKED);
  EXPECT_TRUE(userClick(chk));
  EXPECT_EQ(isDlgButtonChecked(dlg, 10), BST_UNCHECKED);
  EXPECT_TRUE(userClick(manual));
  EXPECT_EQ(isDlgButtonChecked(dlg, 11), BST_UNCHECKED) << "a plain check box is checked by its owner";
  // Auto radio buttons clear the others in their group: after A and then C, only C stays checked.
  EXPECT_TRUE(userClick(r1));
  EXPECT_TRUE(userClick(r3));
  EXPECT_EQ(isDlgButtonChecked(dlg, 20), BST_UNCHECKED);
  EXPECT_EQ(isDlgButtonChecked(dlg, 21), BST_UNCHECKED);
  EXPECT_EQ(isDlgButtonChecked(dlg, 22), BST_CHECKED);
  EXPECT_EQ(isDlgButtonChecked(dlg, 30), BST_CHECKED) << "another group keeps its choice";
  // A group box takes no click and raises nothing.
  EXPECT_FALSE(userClick(group));
  EXPECT_EQ(rec.seen, (std::vector<Seen>{cmd(1, BN_CLICKED), cmd(10, BN_CLICKED), cmd(10, BN_CLICKED),
                                         cmd(11, BN_CLICKED), cmd(20, BN_CLICKED), cmd(22, BN_CLICKED)}));
  rec.clear();
  // BM_CLICK is a click; BM_SETCHECK tells nothing.
  send(r2, BM_CLICK);
  send(chk, BM_SETCHECK, BST_CHECKED);
  EXPECT_EQ(rec.seen, std::vector<Seen>{cmd(21, BN_CLICKED)});
  EXPECT_EQ(isDlgButtonChecked(dlg, 22), BST_UNCHECKED);
  (void)other;
  // A disabled button cannot be clicked.
  enableWindow(push, false);
  EXPECT_FALSE(userClick(push));
}

// Comparison callback for LVM_SORTITEMS over item data. The sort's WPARAM arrives as the third
// argument and reverses the order when nonzero: with 1, data 30, 20, 10 orders Charlie, Alpha,
// Bravo.
int byData(LPARAM a, LPARAM b, LPARAM descending) {
  const int r = a < b ? -1 : (a > b ? 1 : 0);
  return descending ? -r : r;
}

TEST_F(Controls, ListViewItemsColumnsSelectionAndSorting) {
  const HWND lv = make("SysListView32", 400, LVS_REPORT | LVS_SINGLESEL);
  const char* names[] = {"Bravo", "Alpha", "Charlie"};
  char colText[] = "Name";
  LVCOLUMN col;
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.pszText = colText;
  col.cx = 80;
  // Both columns come from the same description, and each insert returns its index; column 1 is
  // then widened from 80 to 120.
  EXPECT_EQ(send(lv, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&col)), 0);
  EXPECT_EQ(send(lv, LVM_INSERTCOLUMN, 1, reinterpret_cast<LPARAM>(&col)), 1);
  EXPECT_EQ(send(lv, LVM_SETCOLUMNWIDTH, 1, 120), 1);
  EXPECT_EQ(send(lv, LVM_GETCOLUMNWIDTH, 1), 120);
  for (int i = 0; i < 3; ++i) {
    LVITEM it;
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = 99;  // beyond the end: appended
    it.pszText = const_cast<char*>(names[i]);
    // Bravo, Alpha and Charlie get data 10, 20 and 30, and each append returns its new index, 0, 1
    // or 2.
    it.lParam = 10 * (i + 1);
    EXPECT_EQ(send(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it)), i);
    LVITEM sub;
    sub.iSubItem = 1;
    std::string s = "sub" + std::to_string(i);
    sub.pszText = s.data();
    // Sub-item 1 of items 0, 1 and 2 gets sub0, sub1 and sub2.
    EXPECT_EQ(send(lv, LVM_SETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub)), 1);
  }
  EXPECT_EQ(send(lv, LVM_GETITEMCOUNT), 3);
  char buf[4];
  LVITEM get;
  get.iSubItem = 1;
  get.pszText = buf;
  // The buffer holds 3 characters and a terminator, so item 2's sub2 is cut to sub and the call
  // returns 3; item 3 does not exist, so the call returns 0.
  get.cchTextMax = sizeof buf;
  EXPECT_EQ(send(lv, LVM_GETITEMTEXT, 2, reinterpret_cast<LPARAM>(&get)), 3);
  EXPECT_STREQ(buf, "sub");
  EXPECT_EQ(send(lv, LVM_GETITEMTEXT, 3, reinterpret_cast<LPARAM>(&get)), 0);

  // A program's selection tells LVN_ITEMCHANGED; a single-selection view
  // keeps one.
  LVITEM st;
  // With LVS_SINGLESEL, selecting item 2 after item 0 leaves only item 2 selected.
  st.state = st.stateMask = LVIS_SELECTED;
  send(lv, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&st));
  send(lv, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&st));
  EXPECT_EQ(send(lv, LVM_GETSELECTEDCOUNT), 1);
  EXPECT_EQ(send(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
  rec.clear();
  EXPECT_TRUE(userDoubleClick(lv, 1));
  EXPECT_EQ(send(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  // Each record is the id, the code, the item and its data. The double click deselects item 2
  // (data 30), selects item 1 (data 20), then reports the click and the double click.
  const std::vector<Seen> expected = {{WM_NOTIFY, 400, LVN_ITEMCHANGED, 2, 30},
                                      {WM_NOTIFY, 400, LVN_ITEMCHANGED, 1, 20},
                                      {WM_NOTIFY, 400, NM_CLICK, 1, 20},
                                      {WM_NOTIFY, 400, NM_DBLCLK, 1, 20}};
  EXPECT_EQ(rec.seen, expected);

  // Sorting by the callback over item data; finding by data.
  EXPECT_EQ(send(lv, LVM_SORTITEMS, 1, reinterpret_cast<LPARAM>(&byData)), 1);
  LVITEM first;
  first.mask = LVIF_TEXT | LVIF_PARAM;
  first.iItem = 0;
  char nb[16];
  first.pszText = nb;
  first.cchTextMax = sizeof nb;
  send(lv, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&first));
  EXPECT_STREQ(nb, "Charlie");
  EXPECT_EQ(first.lParam, 30);
  LVFINDINFO fi;
  // Data 10 finds Bravo, now at index 2 after the sort; its sub-item text has moved with it.
  fi.flags = LVFI_PARAM;
  fi.lParam = 10;
  EXPECT_EQ(send(lv, LVM_FINDITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&fi)), 2);
  EXPECT_EQ(viewListItem(lv, 2)->texts, (std::vector<std::string>{"Bravo", "sub0"}));

  // The mode is the style's.
  setWindowLong(lv, GWL_STYLE, (getWindowLong(lv, GWL_STYLE) & ~LVS_TYPEMASK) | LVS_ICON);
  EXPECT_EQ(viewWindow(lv)->style & LVS_TYPEMASK, LVS_ICON);
}

TEST_F(Controls, ListViewItemDataGoesBackToItsOwner) {
  // The owner frees each item's data when it hears LVN_DELETEITEM: by the
  // program, for all, and when the view dies with its dialog.
  std::vector<int*> freed;
  // Plays an owner that frees the int behind each item's lParam when LVN_DELETEITEM arrives, and
  // keeps the pointer so that the calls can be counted.
  rec.then = [&](HWND, std::uint32_t m, WPARAM, LPARAM lp) -> LRESULT {
    if (m != WM_NOTIFY) return 0;
    const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lp);
    if (nm->hdr.code == LVN_DELETEITEM) {
      auto* p = reinterpret_cast<int*>(nm->lParam);
      freed.push_back(p);
      delete p;
    }
    return 0;
  };
  const HWND lv = make("SysListView32", 401, LVS_LIST);
  for (int i = 0; i < 5; ++i) {
    LVITEM it;
    it.mask = LVIF_PARAM;
    it.iItem = i;
    // Each item owns a newly allocated int, which the view must hand back exactly once.
    it.lParam = reinterpret_cast<LPARAM>(new int(i));
    send(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
  }
  // One deletion frees one int. Deleting index 9, when 4 items remain, fails and frees nothing.
  EXPECT_EQ(send(lv, LVM_DELETEITEM, 0), 1);
  EXPECT_EQ(freed.size(), 1u);
  EXPECT_EQ(send(lv, LVM_DELETEITEM, 9), 0);
  // Destroying the dialog destroys the view, which reports its 4 remaining items, bringing the
  // total to 5.
  destroyWindow(dlg);
  EXPECT_EQ(freed.size(), 5u) << "every item's data is handed back; LSan checks none leaks";
}

TEST_F(Controls, UpDownSetsItsBuddyAndSpinsWithinItsRange) {
  const HWND e = make("EDIT", 500, ES_NUMBER);
  // UDS_AUTOBUDDY takes the edit as buddy, and UDS_SETBUDDYINT writes each position into it as
  // text.
  const HWND ud = make("msctls_updown32", 501, UDS_SETBUDDYINT | UDS_AUTOBUDDY | UDS_ALIGNRIGHT);
  EXPECT_EQ(static_cast<HWND>(send(ud, UDM_GETBUDDY)), e) << "the control made before it";
  send(ud, UDM_SETRANGE32, 0, 99);
  rec.clear();
  // Setting the position writes 15 into the buddy, and the edit raises EN_CHANGE to the dialog.
  send(ud, UDM_SETPOS32, 0, 15);
  EXPECT_EQ(getWindowText(e), "15");
  EXPECT_EQ(rec.seen, std::vector<Seen>{cmd(500, EN_CHANGE)});
  send(ud, UDM_SETPOS32, 0, 150);
  EXPECT_EQ(getWindowText(e), "99") << "clamped to the range";
  // A spin of -100 from 99 would pass the bottom of the range and stops at 0.
  EXPECT_TRUE(userSpin(ud, -100));
  EXPECT_EQ(getWindowText(e), "0");
  EXPECT_TRUE(userType(e, "42"));
  EXPECT_EQ(send(ud, UDM_GETPOS32), 42) << "the position follows the typed text";
  // From the typed 42, one step up gives 43.
  EXPECT_TRUE(userSpin(ud, 1));
  EXPECT_EQ(getWindowText(e), "43");
  int lo = -1, hi = -1;
  // The range comes back through the two pointers, in WPARAM and LPARAM.
  send(ud, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 99);
}

TEST_F(Controls, ProgressRangePositionAndStep) {
  const HWND p = make("msctls_progress32", 600, 0);
  // With a range of 0 to 50, setting 70 holds the position at 50; the call returns 0 here.
  send(p, PBM_SETRANGE32, 0, 50);
  EXPECT_EQ(send(p, PBM_SETPOS, 70), 0);
  EXPECT_EQ(send(p, PBM_GETPOS), 50);
  send(p, PBM_SETSTEP, 20);
  send(p, PBM_SETPOS, 40);
  // From 40, a step of 20 would give 60, which is past the end of 50, so the position wraps to 10.
  send(p, PBM_STEPIT);
  EXPECT_EQ(send(p, PBM_GETPOS), 10) << "stepping past the end wraps";
  // A delta of 5 added to 10 gives 15.
  send(p, PBM_DELTAPOS, 5);
  EXPECT_EQ(send(p, PBM_GETPOS), 15);
}

TEST_F(Controls, StaticTextImagesAndWindowData) {
  const HWND s = make("STATIC", 700, SS_LEFT, "Label");
  EXPECT_EQ(getDlgItemText(dlg, 700), "Label");
  // The value -5, passed as unsigned and written as signed, becomes the text -5. Read as signed it
  // gives -5 with ok set; read as unsigned, the minus sign makes ok false.
  EXPECT_TRUE(setDlgItemInt(dlg, 700, static_cast<std::uint32_t>(-5), true));
  bool ok = false;
  EXPECT_EQ(static_cast<std::int32_t>(getDlgItemInt(dlg, 700, &ok, true)), -5);
  EXPECT_TRUE(ok);
  getDlgItemInt(dlg, 700, &ok, false);
  EXPECT_FALSE(ok);
  // An image handle of 42 is stored and returned as given.
  EXPECT_EQ(send(s, STM_SETIMAGE, IMAGE_ICON, 42), 0);
  EXPECT_EQ(send(s, STM_GETIMAGE, IMAGE_ICON), 42);
  EXPECT_EQ(setWindowLong(s, GWL_USERDATA, 1234), 0);
  EXPECT_EQ(getWindowLong(s, GWL_USERDATA), 1234);
  EXPECT_EQ(getWindowLong(s, GWL_ID), 700);
  // A new control reports the dialog font handle as its font.
  EXPECT_EQ(send(s, WM_GETFONT), static_cast<LRESULT>(kDialogFontHandle));
  EXPECT_EQ(getParent(s), dlg);
  EXPECT_EQ(getDlgCtrlId(s), 700);
  EXPECT_FALSE(userClick(s)) << "a static without SS_NOTIFY takes no click";
  // An unknown class makes no control and returns 0.
  EXPECT_EQ(createControl("NoSuchClass", "", 0, {}, dlg, 1), 0u);
}

TEST_F(Controls, GeometryInDialogUnitsAndScreenCoordinates) {
  setCaptionHeight(20);
  // The expected values follow 1.5 pixels per horizontal unit and 13/8 per vertical unit. The x of
  // 4 gives 6, and a width of 40 gives 60, so right is 66. The y of 8 gives 13, and a height of 16
  // gives 26, so bottom is 39.
  const Rect du = dialogUnitsToPixels(4, 8, 40, 16);
  EXPECT_EQ(du, (Rect{6, 13, 66, 39}));
  // The ampersand is not counted: 6 characters at 6 pixels each.
  EXPECT_EQ(textWidth("&Next >"), 6 * 6);
  // Two lines take 26 pixels, 13 each.
  EXPECT_EQ(textHeight("a\nb"), 26);
  moveWindow(dlg, {100, 50, 400, 300});
  const HWND b = make("BUTTON", 1, BS_PUSHBUTTON, "OK", {10, 20, 60, 40});
  // Control rectangles are in client coordinates. The screen rectangle adds the dialog's origin
  // and frame, and on y also the 20-pixel caption.
  EXPECT_EQ(getWindowRect(b), (Rect{100 + kFrame + 10, 50 + kFrame + 20 + 20, 100 + kFrame + 60, 50 + kFrame + 20 + 40}));
  // The client area is the 300 by 250 window less the frame on both sides and, vertically, the
  // caption.
  EXPECT_EQ(getClientRect(dlg), (Rect{0, 0, 300 - 2 * kFrame, 250 - 20 - 2 * kFrame}));
  setWorkArea({0, 0, 800, 600});
  showWindow(dlg, SW_SHOW);
  // Centred in 800 by 600, a 300 by 250 window moves to (250, 175).
  EXPECT_TRUE(centerWindow(dlg));
  EXPECT_EQ(getWindowRect(dlg), (Rect{250, 175, 550, 425}));
  moveWindow(dlg, {0, 0, 1000, 100});
  centerWindow(dlg);
  EXPECT_EQ(getWindowRect(dlg).left, 0) << "kept inside the work area";
  EXPECT_TRUE(isWindowVisible(b));
  showWindow(dlg, SW_HIDE);
  EXPECT_FALSE(isWindowVisible(b)) << "a child of a hidden window is not visible";
  // Puts back the caption height and the work area, so that this test's settings do not carry into
  // other tests.
  setCaptionHeight(19);
  setWorkArea({0, 0, 1024, 738});
}

TEST_F(Controls, CrossThreadCallsMarshalToTheOwner) {
  const HWND e = make("EDIT", 800, 0);
  std::string got;
  std::atomic<bool> done{false};
  // The worker's set and get are sends to a window owned by the test thread. They complete only
  // because the test thread pumps below, and the EN_CHANGE reaches the recorder on that thread.
  std::thread t([&] {
    setWindowText(e, "from afar");
    got = getWindowText(e);
    done = true;
  });
  // The owner serves the sends while it pumps.
  while (!done) {
    Msg m;
    // When nothing is queued, the loop yields instead of spinning.
    if (!peekMessage(m, PM_REMOVE)) std::this_thread::yield();
  }
  t.join();
  EXPECT_EQ(got, "from afar");
  EXPECT_EQ(rec.seen, std::vector<Seen>{cmd(800, EN_CHANGE)}) << "told on the owner's thread";
}

TEST(ControlsNoParent, UserActionsOnAForeignThreadAreRefused) {
  DialogTemplate t;
  t.cx = t.cy = 50;
  Recorder rec;
  const HWND dlg = createDialogIndirect(t, 0, rec.proc());
  // The fixture is not used here; the button belongs to the test thread's dialog.
  const HWND b = createControl("BUTTON", "x", WS_VISIBLE, {0, 0, 10, 10}, dlg, 5);
  bool clicked = true;
  // A user action from a thread other than the window's own returns false.
  std::thread other([&] { clicked = userClick(b); });
  other.join();
  EXPECT_FALSE(clicked);
  destroyWindow(dlg);
  EXPECT_FALSE(isWindow(b)) << "children die with their parent";
}

}  // namespace
