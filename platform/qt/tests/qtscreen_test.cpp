// The screen on Qt's offscreen platform: a person's input on the widgets
// reaches the model as the script driver's steps do, the queue is served
// from Qt's loop (inside QDialog::exec too), and WM_QUIT ends it.
#include <gtest/gtest.h>

#include <poll.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <thread>

#include "plat/clock.h"
#include "plat/qtscreen.h"
#include "plat/qtwidgets.h"
#include "plat/thread.h"
#include "plat/ui_answer.h"
#include "plat/ui_input.h"
#include "zantest/ui_recorder.h"

using namespace plat;
using zantest::control;
using zantest::Recorder;
using zantest::Seen;

namespace {

// Static storage keeps the arguments valid for each test's qt::Screen.
int g_argc = 1;
char g_arg0[] = "qtscreen_tests";
char* g_argv[] = {g_arg0, nullptr};

// One Qt application for the whole test program, on the offscreen
// platform (no display needed); a Screen per test.
class OnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform is chosen before the Screen is created.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    screen = std::make_unique<qt::Screen>(g_argc, g_argv);
  }
  void TearDown() override { screen.reset(); }
  std::unique_ptr<qt::Screen> screen;
};

// An edit (11), a drop-down list (12), a check box (13), a notifying list box (14) and a default
// OK button, so one dialog covers each kind of input the test drives.
DialogTemplate sample() {
  DialogTemplate t;
  t.cx = 200;
  t.cy = 120;
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  t.caption = "Sample";
  t.controls = {
      control("EDIT", 11, "", 7, 7, 100, 12, ES_AUTOHSCROLL | WS_TABSTOP),
      control("COMBOBOX", 12, "", 7, 23, 100, 60, CBS_DROPDOWNLIST | WS_TABSTOP),
      control("BUTTON", 13, "&Remember", 7, 40, 100, 10, BS_AUTOCHECKBOX | WS_TABSTOP),
      control("LISTBOX", 14, "", 7, 55, 100, 40, LBS_NOTIFY | WS_TABSTOP),
      control("BUTTON", IDOK, "OK", 120, 100, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
  };
  return t;
}

// Used as the recorder's follow-on handler: the combo gets three ports and the list two modems
// when the dialog is set up; every message is answered 0.
LRESULT fill(HWND d, std::uint32_t m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) {
    for (const char* s : {"COM1", "COM2", "COM3"}) sendDlgItemMessage(d, 12, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    for (const char* s : {"ModemA", "ModemB"}) sendDlgItemMessage(d, 14, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  return 0;
}

// What a test compares of a dialog: the controls' state.
struct State {
  std::string text;
  LRESULT combo, list;
  std::uint32_t check;
  bool operator==(const State&) const = default;
};
// The edit's text, the combo's and the list's current selection, and the check box's state, in
// that order.
State stateOf(HWND d) {
  return {getDlgItemText(d, 11), sendDlgItemMessage(d, 12, CB_GETCURSEL, 0, 0),
          sendDlgItemMessage(d, 14, LB_GETCURSEL, 0, 0), isDlgButtonChecked(d, 13)};
}

// Consecutive repeats collapse: a double-click is two clicks first.
std::vector<Seen> collapsed(std::vector<Seen> v) {
  // std::unique drops only adjacent equal entries, so [click, click, dblclick] becomes [click,
  // dblclick], and either side's extra clicks before a double-click count once.
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

TEST_F(OnScreen, InputOnTheWidgetsEqualsTheScriptDriversSteps) {
  Recorder byHand;
  byHand.then = fill;
  const HWND a = createDialogIndirect(sample(), 0, byHand.proc());
  ASSERT_NE(a, 0u);
  auto* edit = qobject_cast<QLineEdit*>(qt::widgetOf(getDlgItem(a, 11)));
  auto* combo = qobject_cast<QComboBox*>(qt::widgetOf(getDlgItem(a, 12)));
  auto* check = qobject_cast<QCheckBox*>(qt::widgetOf(getDlgItem(a, 13)));
  auto* list = qobject_cast<QListWidget*>(qt::widgetOf(getDlgItem(a, 14)));
  ASSERT_TRUE(edit && combo && check && list);
  EXPECT_EQ(combo->count(), 3);
  EXPECT_EQ(list->count(), 2);
  EXPECT_TRUE(qt::widgetOf(a)->isVisible());
  // The messages sent while the dialog was created and filled are dropped, so only the input below
  // is compared.
  byHand.clear();

  // Two key clicks make two changes, "h" and then "hi", which is why the script below types both
  // texts.
  QTest::keyClicks(edit, "hi");
  // Down on a drop-down list with nothing selected selects the first entry, index 0.
  QTest::keyClick(combo, Qt::Key_Down);
  QTest::mouseClick(check, Qt::LeftButton);
  QApplication::processEvents();  // the list lays out its items
  const QRect second = list->visualItemRect(list->item(1));
  ASSERT_FALSE(second.isEmpty());
  // A click and then a double-click on "ModemB" leave list selection 1.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
  const State handState = stateOf(a);
  EXPECT_EQ(edit->text(), "hi");
  EXPECT_EQ(handState, (State{"hi", 0, 1, BST_CHECKED}));
  EXPECT_TRUE(check->isChecked());

  // The same actions through the script driver, on a twin dialog.
  Recorder scripted;
  scripted.then = fill;
  const HWND b = createDialogIndirect(sample(), 0, scripted.proc());
  scripted.clear();
  zantest::TestScript s;
  s.setTarget(b);
  // One step for each hand action above, in the same order, so the two recorders should match once
  // repeats collapse.
  s.type(11, "h").type(11, "hi").pick(12, 0).click(13).doubleClick(14, 1);
  EXPECT_TRUE(s.runSteps());
  EXPECT_EQ(stateOf(b), handState);
  EXPECT_EQ(collapsed(byHand.seen), collapsed(scripted.seen));

  // Enter on the dialog is the default button, in the model's terms.
  byHand.clear();
  edit->setFocus();
  // Focus given on screen shows up in the model as the edit's EN_SETFOCUS alone.
  EXPECT_EQ(byHand.seen, (std::vector<Seen>{{WM_COMMAND, 11, EN_SETFOCUS}})) << "the model's focus follows";
  byHand.clear();
  // Return in an edit presses the dialog's default button, IDOK.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(byHand.seen, (std::vector<Seen>{{WM_COMMAND, IDOK, BN_CLICKED}}));
  // The model's changes reach the widgets.
  setDlgItemText(a, 11, "from the model");
  EXPECT_EQ(edit->text(), "from the model");
  enableWindow(getDlgItem(a, 13), false);
  EXPECT_FALSE(check->isEnabled());
  destroyWindow(a);
  destroyWindow(b);
}

TEST_F(OnScreen, AReportViewsPeerFollowsItsRows) {
  DialogTemplate t;
  t.cx = t.cy = 200;
  t.style = WS_POPUP;
  t.controls = {control("SysListView32", 20, "", 0, 0, 190, 190, LVS_REPORT | LVS_SINGLESEL)};
  const HWND dlg = createDialogIndirect(t, 0, {});
  const HWND lv = getDlgItem(dlg, 20);
  char name[] = "Name";
  LVCOLUMN col;
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.pszText = name;
  col.cx = 70;
  sendMessage(lv, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&col));
  sendMessage(lv, LVM_INSERTCOLUMN, 1, reinterpret_cast<LPARAM>(&col));
  // The row is inserted first, then column 1 is set through LVM_SETITEMTEXT with the row in
  // wParam. *a* and *b* are taken by value so that data() gives a writable buffer for pszText.
  const auto add = [&](int at, std::string a, std::string b) {
    LVITEM it;
    it.mask = LVIF_TEXT;
    it.iItem = at;
    it.pszText = a.data();
    sendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    LVITEM sub;
    sub.iSubItem = 1;
    sub.pszText = b.data();
    sendMessage(lv, LVM_SETITEMTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
  };
  add(0, "a", "1");
  add(1, "b", "2");
  // Worked out: [a] then [a, b], and inserting at 0 gives [first, a, b]; the next insert at 3
  // lands at the end.
  add(0, "first", "0");  // not at the end
  add(3, "c", "3");
  auto* tree = qobject_cast<QTreeWidget*>(qt::widgetOf(lv));
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->topLevelItemCount(), 4);
  const char* expected[][2] = {{"first", "0"}, {"a", "1"}, {"b", "2"}, {"c", "3"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tree->topLevelItem(i)->text(0).toStdString(), expected[i][0]);
    EXPECT_EQ(tree->topLevelItem(i)->text(1).toStdString(), expected[i][1]);
  }
  EXPECT_EQ(tree->headerItem()->text(0), "Name");
  LVITEM sel;
  // Both the state and its mask are set to LVIS_SELECTED, so only the selection bit changes.
  sel.state = sel.stateMask = LVIS_SELECTED;
  // Row 2 is "b" after the inserts above.
  sendMessage(lv, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&sel));
  EXPECT_TRUE(tree->topLevelItem(2)->isSelected());
  // Removing "first" moves "a" up to row 0.
  sendMessage(lv, LVM_DELETEITEM, 0, 0);
  EXPECT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "a");
  sendMessage(lv, LVM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  destroyWindow(dlg);
}

TEST_F(OnScreen, TheQueueIsServedInsideQDialogExec) {
  constexpr std::uint32_t kAsk = WM_USER + 9;
  QDialog qdlg;
  Recorder rec;
  // Handling the private message accepts the QDialog and answers 42 to the sending thread.
  rec.then = [&](HWND, std::uint32_t m, WPARAM, LPARAM) -> LRESULT {
    if (m != kAsk) return 0;
    qdlg.accept();
    return 42;
  };
  DialogTemplate t = sample();
  // The dialog stays hidden, so the only loop running is QDialog::exec's.
  t.style &= ~WS_VISIBLE;
  const HWND dlg = createDialogIndirect(t, 0, rec.proc());
  std::atomic<LRESULT> answer{0};
  // This sendMessage from another thread can only be answered by the UI thread serving the queue;
  // Accepted and 42 together show that QDialog::exec's loop did it.
  std::unique_ptr<Thread> worker = Thread::start([&]() -> std::uint32_t {
    answer = sendMessage(dlg, kAsk, 0, 0);
    return 0;
  });
  // If the message were never served, the timer would reject the dialog and the Accepted check
  // would fail.
  QTimer::singleShot(10000, &qdlg, &QDialog::reject);  // a bound, never reached when it works
  EXPECT_EQ(qdlg.exec(), QDialog::Accepted);
  worker.reset();
  EXPECT_EQ(answer.load(), 42);
  destroyWindow(dlg);
}

// What the queue's handlers post for themselves is served in the same pass:
// Qt's loop finds the queue's descriptor quiet afterwards and does not come
// back for it.
TEST_F(OnScreen, MessagesPostedWhileServingAreServedInTheSamePass) {
  constexpr std::uint32_t kFirst = WM_USER + 21, kThen = WM_USER + 22;
  std::vector<std::uint32_t> seen;
  Recorder rec;
  rec.then = [&](HWND d, std::uint32_t m, WPARAM, LPARAM) -> LRESULT {
    // kThen is posted while kFirst is being served.
    if (m == kFirst) postMessage(d, kThen, 0, 0);
    if (m == kFirst || m == kThen) seen.push_back(m);
    return 0;
  };
  DialogTemplate t = sample();
  t.style &= ~WS_VISIBLE;
  const HWND dlg = createDialogIndirect(t, 0, rec.proc());
  // Startup events are drained first, so the descriptor reflects only the post below.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  ASSERT_TRUE(postMessage(dlg, kFirst, 0, 0));
  // A poll with a zero timeout only looks; it never waits.
  pollfd p{queueEventFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 0), 1) << "the post is news to Qt's loop";
  // At most 20 passes, stopping as soon as both messages have been seen.
  for (int i = 0; i < 20 && seen.size() < 2; ++i) QApplication::processEvents();
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{kFirst, kThen}));
  // revents is cleared so the second poll reports only what it finds itself.
  p.revents = 0;
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing is left for Qt's loop to come back for";
  destroyWindow(dlg);
}

TEST_F(OnScreen, AModalDialogRunsOnQtsLoopAndQuitEndsBoth) {
  Recorder rec;
  rec.then = [](HWND d, std::uint32_t m, WPARAM, LPARAM) -> LRESULT {
    // A zero-interval timer fires as soon as the modal loop runs, so the checks below happen while
    // the dialog is modal.
    if (m == WM_INITDIALOG) setWindowTimer(d, 1, 0, nullptr);
    if (m == WM_TIMER) {
      // The timer is killed so it fires once only.
      killWindowTimer(d, 1);
      EXPECT_TRUE(isModalRunning(d));
      EXPECT_TRUE(qt::widgetOf(d)->isModal());
      // One WM_QUIT ends both the modal dialog and screen->exec, which returns 7.
      postQuitMessage(7);
    }
    return 0;
  };
  LRESULT modal = 0;
  // Deferred, so that dialogBoxIndirect starts inside screen->exec's loop rather than before it.
  QTimer::singleShot(0, [&] { modal = dialogBoxIndirect(sample(), 0, rec.proc()); });
  EXPECT_EQ(screen->exec(), 7);
  // dialogBoxIndirect returns kModalQuit when a quit, not the dialog, ends it.
  EXPECT_EQ(modal, kModalQuit);
}

TEST_F(OnScreen, TimersAreServedOnTheManualClock) {
  ManualClock clock;
  int ticks = 0;
  Recorder rec;
  rec.then = [&](HWND d, std::uint32_t m, WPARAM, LPARAM) -> LRESULT {
    // The second tick kills the timer and quits, so exec returns 0 after exactly two ticks.
    if (m == WM_TIMER && ++ticks == 2) {
      killWindowTimer(d, 5);
      postQuitMessage(0);
    }
    return 0;
  };
  const HWND dlg = createDialogIndirect(sample(), 0, rec.proc());
  setWindowTimer(dlg, 5, 1000, nullptr);
  // Each advance of 1000 ms matches the timer's period once, one tick each; they run from Qt's
  // loop inside exec.
  QTimer::singleShot(0, [&] { clock.advance(1000); });
  QTimer::singleShot(1, [&] { clock.advance(1000); });
  EXPECT_EQ(screen->exec(), 0);
  EXPECT_EQ(ticks, 2);
  destroyWindow(dlg);
}

// A dialog shown and made the active window, as a person's click on it does.
QWidget* activeShown(HWND dlg) {
  QWidget* w = qt::widgetOf(dlg);
  // There is no peer to show, so nullptr is returned.
  if (w == nullptr) return nullptr;
  w->show();
  w->activateWindow();
  // Waits at most two seconds for the window manager to activate the window.
  EXPECT_TRUE(QTest::qWaitForWindowActive(w, 2000));
  return w;
}

// Back, Next (the default button) and Cancel under an edit, as in a wizard.
DialogTemplate wizardLike() {
  DialogTemplate t;
  t.cx = 220;
  t.cy = 100;
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  t.caption = "Wizard";
  t.controls = {
      control("EDIT", 11, "", 7, 7, 100, 12, ES_AUTOHSCROLL | WS_TABSTOP),
      control("BUTTON", 20, "< &Back", 40, 80, 50, 14, BS_PUSHBUTTON | WS_TABSTOP),
      control("BUTTON", IDOK, "&Next >", 95, 80, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
      control("BUTTON", IDCANCEL, "Cancel", 160, 80, 50, 14, BS_PUSHBUTTON | WS_TABSTOP),
  };
  return t;
}

TEST_F(OnScreen, TheModelsFocusFollowsTheScreensAndEnterPressesTheFocusedButton) {
  Recorder rec;
  const HWND dlg = createDialogIndirect(wizardLike(), 0, rec.proc());
  ASSERT_NE(dlg, 0u);
  ASSERT_NE(activeShown(dlg), nullptr);
  const auto widget = [&](int id) { return qt::widgetOf(getDlgItem(dlg, id)); };
  // Where the focus is, on screen and in the model.
  const auto focusIs = [&](int id) {
    EXPECT_EQ(QApplication::focusWidget(), widget(id)) << "on screen, control " << id;
    EXPECT_EQ(getFocus(), getDlgItem(dlg, id)) << "in the model, control " << id;
  };

  QTest::mouseClick(widget(11), Qt::LeftButton);
  focusIs(11);
  struct Move {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int to;
  };
  // Tab follows the controls' order: edit, Back, Next, Cancel. Shift+Tab goes back to Next, and
  // Tab then returns to Cancel.
  const Move moves[] = {{Qt::Key_Tab, {}, 20},
                        {Qt::Key_Tab, {}, IDOK},
                        {Qt::Key_Tab, {}, IDCANCEL},
                        {Qt::Key_Backtab, Qt::ShiftModifier, IDOK},
                        {Qt::Key_Tab, {}, IDCANCEL}};
  for (const Move& m : moves) {
    // Sent to whichever widget holds the focus at that moment.
    QTest::keyClick(QApplication::focusWidget(), m.key, m.mods);
    focusIs(m.to);
  }
  rec.clear();
  // A focused push button takes Return itself, so Cancel is clicked rather than the default IDOK.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(rec.seen, (std::vector<Seen>{{WM_COMMAND, IDCANCEL, BN_CLICKED}})) << "Enter on focused Cancel";

  // Qt moves the focus itself (a press on a button gives it the focus before
  // the release clicks it): the model follows.
  widget(20)->setFocus(Qt::MouseFocusReason);
  focusIs(20);
  rec.clear();
  QTest::keyClick(widget(20), Qt::Key_Return);
  EXPECT_EQ(rec.seen, (std::vector<Seen>{{WM_COMMAND, 20, BN_CLICKED}}));

  // Back in the edit, Enter is the default button.
  QTest::mouseClick(widget(11), Qt::LeftButton);
  focusIs(11);
  rec.clear();
  // An edit is not a button, so Return goes to the default button.
  QTest::keyClick(widget(11), Qt::Key_Return);
  EXPECT_EQ(rec.seen, (std::vector<Seen>{{WM_COMMAND, IDOK, BN_CLICKED}}));
  destroyWindow(dlg);
}

TEST_F(OnScreen, TextIsShownAsPlainTextNeverAsMarkup) {
  const std::string markup = "<h1>Modem &amp; <b>line</b></h1>";
  DialogTemplate t;
  t.cx = 200;
  t.cy = 100;
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  // Left- and right-aligned statics, so both label settings are checked.
  t.controls = {control("STATIC", 30, markup.c_str(), 7, 7, 180, 20, SS_LEFT),
                control("STATIC", 31, markup.c_str(), 7, 30, 180, 10, SS_RIGHT),
                control("LISTBOX", 32, "", 7, 45, 180, 40, LBS_NOTIFY)};
  const HWND dlg = createDialogIndirect(t, 0, {});
  sendDlgItemMessage(dlg, 32, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(markup.c_str()));
  for (const int id : {30, 31}) {
    auto* label = qobject_cast<QLabel*>(qt::widgetOf(getDlgItem(dlg, id)));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << "label " << id;
    EXPECT_EQ(label->text().toStdString(), markup);
  }
  auto* list = qobject_cast<QListWidget*>(qt::widgetOf(getDlgItem(dlg, 32)));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->item(0)->text().toStdString(), markup);

  // The message box on screen: looked at while it is open, then answered.
  Qt::TextFormat shownAs = Qt::RichText;
  std::string shownText;
  // Runs inside messageBox's modal loop, where the open box is the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    shownAs = box->textFormat();
    shownText = box->text().toStdString();
    // Clicking OK closes the box, so messageBox returns IDOK.
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(messageBox(dlg, markup, "Caption", MB_OK), IDOK);
  EXPECT_EQ(shownAs, Qt::PlainText);
  EXPECT_EQ(shownText, markup);
  destroyWindow(dlg);
}

TEST_F(OnScreen, AnEditableComboBoxAddsNoEntryTheModelDoesNotHave) {
  DialogTemplate t;
  t.cx = 200;
  t.cy = 80;
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  // CBS_DROPDOWN gives an editable combo with a line edit to type into.
  t.controls = {control("COMBOBOX", 12, "", 7, 7, 100, 60, CBS_DROPDOWN | WS_TABSTOP)};
  Recorder rec;
  const HWND dlg = createDialogIndirect(t, 0, rec.proc());
  for (const char* s : {"COM1", "COM2"}) sendDlgItemMessage(dlg, 12, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  ASSERT_NE(activeShown(dlg), nullptr);
  auto* combo = qobject_cast<QComboBox*>(qt::widgetOf(getDlgItem(dlg, 12)));
  ASSERT_TRUE(combo != nullptr && combo->lineEdit() != nullptr);
  QTest::mouseClick(combo->lineEdit(), Qt::LeftButton);
  QTest::keyClicks(combo->lineEdit(), "COM9");
  // On Return, a QComboBox by default inserts the typed text as a new entry; both the model and
  // the screen must still count 2.
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(sendDlgItemMessage(dlg, 12, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(combo->count(), 2) << "the screen shows the model's entries only";
  EXPECT_EQ(getDlgItemText(dlg, 12), "COM9");
  EXPECT_EQ(combo->currentText().toStdString(), "COM9");
  destroyWindow(dlg);
}

}  // namespace

namespace {

// Puts a view's peer on a grid of cells 70 pixels wide, as a view whose
// cells are not laid out from its labels would be.
void squeeze(HWND lv, int cellHeight) {
  auto* view = qobject_cast<QListWidget*>(qt::widgetOf(lv));
  ASSERT_NE(view, nullptr);
  // Cells 70 pixels wide at the given height. The labels must be laid out again on this grid
  // before their rectangles are measured.
  view->setGridSize(QSize(70, cellHeight));
  view->doItemsLayout();
}

TEST_F(OnScreen, AListViewLabelTheViewCutsIsFound) {
  // A grid cuts the item rectangles of the icon and list modes (the small
  // icon mode places its items on it but keeps their widths).
  struct Case {
    std::uint32_t mode;
    int cellHeight;  // 0: not squeezed
  };
  // Icon and list modes are squeezed. Small-icon mode is only checked unsqueezed, because the grid
  // keeps its items' widths.
  for (const Case c : {Case{LVS_ICON, 60}, Case{LVS_LIST, 20}, Case{LVS_SMALLICON, 0}}) {
    const std::uint32_t mode = c.mode;
    SCOPED_TRACE("mode " + std::to_string(mode));
    DialogTemplate t;
    t.cx = 300;
    t.cy = 150;
    t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    const HWND dlg = createDialogIndirect(t, 0, {});
    const HWND lv = createControl("SysListView32", "", mode | WS_CHILD | WS_VISIBLE, {0, 0, 440, 200}, dlg, 40);
    const HIMAGELIST images = imageListCreate(16, 16);
    // One 16 x 16 blue picture serves as both the normal and the small image list.
    std::vector<COLORREF> px(16 * 16, RGB(0, 0, 255));
    const HBITMAP b = CreateBitmap(16, 16, 1, 32, px.data());
    imageListAddMasked(images, b, 0);
    DeleteObject(b);
    sendMessage(lv, LVM_SETIMAGELIST, LVSIL_NORMAL, static_cast<LPARAM>(images));
    sendMessage(lv, LVM_SETIMAGELIST, LVSIL_SMALL, static_cast<LPARAM>(images));
    for (const char* name : {"Home", "Field Service West", "Außendienst Süd"}) {
      LVITEM it;
      it.mask = LVIF_TEXT | LVIF_IMAGE;
      // 99 is past the end of the list, which holds at most two items at that point.
      it.iItem = 99;
      it.pszText = const_cast<char*>(name);
      sendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    }
    QApplication::processEvents();
    // The peer's own layout, before any squeeze, cuts no label.
    EXPECT_TRUE(qt::textsThatDoNotFit(dlg).empty()) << "as the peer lays its items out, every label fits";
    if (c.cellHeight == 0) {
      destroyWindow(dlg);
      imageListDestroy(images);
      continue;
    }
    squeeze(lv, c.cellHeight);
    std::vector<std::string> cut;
    for (const auto& m : qt::textsThatDoNotFit(dlg)) {
      EXPECT_EQ(m.id, 40);
      // Every report is a real cut: it needs more width than its cell has.
      EXPECT_GT(m.needed, m.available);
      cut.push_back(m.text);
    }
    // "Home" fits in a 70-pixel cell; the two long labels do not.
    EXPECT_EQ(cut, (std::vector<std::string>{"Field Service West", "Außendienst Süd"}));
    destroyWindow(dlg);
    imageListDestroy(images);
  }
}

}  // namespace
