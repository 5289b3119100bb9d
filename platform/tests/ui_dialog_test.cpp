// Dialogs of the window model: templates, modal loops, keyboard, help,
// message boxes through the answering point, and the script driver.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plat/clock.h"
#include "plat/thread.h"
#include "plat/ui.h"
#include "plat/ui_answer.h"
#include "plat/ui_input.h"
#include "zantest/ui_recorder.h"

using namespace plat;
using zantest::control;
using zantest::Recorder;
using zantest::Seen;
using zantest::TestScript;

namespace {

// Name, password, a list, OK (default), Cancel and Help.
DialogTemplate sample() {
  DialogTemplate t;
  t.cx = 180;
  t.cy = 100;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.caption = "Sample";
  // Positions are in dialog units. The tab stops run name edit, password edit, list, OK, Cancel,
  // Help, which the keyboard cases count through.
  t.controls = {
      control("STATIC", 10, "&Name:", 7, 9, 40, 8, SS_LEFT),
      control("EDIT", 11, "", 50, 7, 120, 12, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER),
      control("EDIT", 12, "", 50, 23, 120, 12, ES_PASSWORD | WS_TABSTOP | WS_BORDER),
      control("LISTBOX", 13, "", 50, 39, 120, 30, LBS_NOTIFY | WS_TABSTOP),
      control("BUTTON", IDOK, "OK", 7, 80, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
      control("BUTTON", IDCANCEL, "Cancel", 65, 80, 50, 14, BS_PUSHBUTTON | WS_TABSTOP),
      control("BUTTON", IDHELP, "Help", 123, 80, 50, 14, BS_PUSHBUTTON | WS_TABSTOP),
  };
  return t;
}

// The usual dialog procedure: OK and Cancel end the dialog with their id.
LRESULT endsOnButtons(HWND dlg, std::uint32_t msg, WPARAM wp, LPARAM) {
  // The low word of WPARAM holds the control id, which becomes the dialog's end value.
  if (msg == WM_COMMAND && ((wp & 0xFFFF) == IDOK || (wp & 0xFFFF) == IDCANCEL)) {
    endDialog(dlg, static_cast<LRESULT>(wp & 0xFFFF));
    return 1;
  }
  return 0;
}

TEST(Dialogs, ModalReturnsTheEndValueInitsOnceAndDisablesItsOwner) {
  Recorder owner;
  const HWND main = createDialogIndirect(sample(), 0, owner.proc());
  Recorder rec;
  rec.then = endsOnButtons;
  int inits = 0;
  bool ownerDisabled = false;
  std::string typed;
  TestScript s;
  // The script runs inside the modal loop. Its first step notes the owner's state while the dialog
  // is up, then it types and clicks OK.
  s.then([&](HWND dlg) {
     ownerDisabled = !isWindowEnabled(main);
     EXPECT_TRUE(isWindowVisible(dlg));
     EXPECT_EQ(getFocus(), getDlgItem(dlg, 11)) << "WM_INITDIALOG's nonzero put the focus on the first stop";
   })
      .type(11, "alice")
      .type(12, "secret")
      .then([&](HWND dlg) { typed = getDlgItemText(dlg, 12); })
      .click(IDOK);
  auto base = rec.proc();
  // Wraps the recorder's procedure to count WM_INITDIALOG and answer it with 1, so that the focus
  // goes to the first tab stop; every other message passes through to the recorder.
  const LRESULT r = dialogBoxIndirect(sample(), main, [&](HWND d, std::uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_INITDIALOG) {
      ++inits;
      return 1;
    }
    return base(d, m, w, l);
  });
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(inits, 1);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(isWindowEnabled(main)) << "the owner is enabled again";
  EXPECT_EQ(typed, "secret");
  EXPECT_TRUE(s.done());
  // The recorder never sees WM_INITDIALOG, which the wrapper answers. The focus on the first stop
  // shows as EN_SETFOCUS before the typing.
  EXPECT_EQ(rec.seen, (std::vector<Seen>{{WM_COMMAND, 11, EN_SETFOCUS}, {WM_COMMAND, 11, EN_CHANGE},
                                         {WM_COMMAND, 12, EN_CHANGE},
                                         {WM_COMMAND, IDOK, BN_CLICKED}}));
  destroyWindow(main);
}

TEST(Dialogs, KeysMoveTheFocusAndPressTheButtons) {
  struct Case {
    const char* name;
    std::function<void(TestScript&)> keys;
    LRESULT result;
  };
  // Focus starts on the name edit, and four tabs lead through password, list and OK to Cancel.
  // From the name edit, Shift+Tab wraps to Help and then goes back to Cancel.
  const Case cases[] = {
      {"Enter presses the default button", [](TestScript& s) { s.enter(); }, IDOK},
      {"Escape presses Cancel", [](TestScript& s) { s.escape(); }, IDCANCEL},
      {"Enter on a focused push button presses it",
       [](TestScript& s) { s.tab().tab().tab().tab().enter(); }, IDCANCEL},
      {"Shift+Tab goes back round to the last stop",
       [](TestScript& s) { s.tab(true).tab(true).enter(); }, IDCANCEL},
      {"the close box is Cancel", [](TestScript& s) { s.close(); }, IDCANCEL},
  };
  for (const auto& k : cases) {
    Recorder rec;
    // Help ends the dialog with IDHELP, so a case that lands on Help shows up as a wrong result.
    rec.then = [](HWND d, std::uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_INITDIALOG) return 1;
      if (m == WM_COMMAND && (w & 0xFFFF) == IDHELP) {
        endDialog(d, IDHELP);
        return 1;
      }
      return endsOnButtons(d, m, w, l);
    };
    TestScript s;
    // The filled script is the thread's newest, and the modal loop that follows runs it.
    k.keys(s);
    EXPECT_EQ(dialogBoxIndirect(sample(), 0, rec.proc()), k.result) << k.name;
  }
}

TEST(Dialogs, EnterOnADisabledDefaultButtonDoesNothing) {
  Recorder rec;
  rec.then = [](HWND d, std::uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_INITDIALOG) enableWindow(getDlgItem(d, IDOK), false);
    return endsOnButtons(d, m, w, l);
  };
  TestScript s;
  // Enter with the default button disabled leaves the dialog running; only the following Escape
  // ends it.
  s.enter().then([](HWND d) { EXPECT_TRUE(isModalRunning(d)); }).escape();
  EXPECT_EQ(dialogBoxIndirect(sample(), 0, rec.proc()), IDCANCEL);
}

TEST(Dialogs, HelpAndCloseReachTheDialogWithTheControl) {
  Recorder rec;
  rec.then = endsOnButtons;
  TestScript s;
  // Help on the list, a double click on entry 0, then the close box.
  s.help(13).doubleClick(13, 0).close();
  auto base = rec.proc();
  const LRESULT r = dialogBoxIndirect(sample(), 0, [&](HWND d, std::uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_INITDIALOG) {
      // Gives the list one entry so that index 0 exists for the double click.
      sendDlgItemMessage(d, 13, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("ModemA"));
      return 0;
    }
    return base(d, m, w, l);
  });
  EXPECT_EQ(r, IDCANCEL);
  // The double click first selects, so SELCHANGE comes before DBLCLK. The close box arrives as
  // WM_CLOSE and then as Cancel's click.
  const std::vector<Seen> expected = {{WM_HELP, 13, 0},
                                      {WM_COMMAND, 13, LBN_SELCHANGE},
                                      {WM_COMMAND, 13, LBN_DBLCLK},
                                      {WM_CLOSE, 0, 0},
                                      {WM_COMMAND, IDCANCEL, BN_CLICKED}};
  EXPECT_EQ(rec.seen, expected);
}

TEST(Dialogs, AMessageBoxIsAnsweredInsideANestedModalLoop) {
  // The outer dialog's Cancel opens an inner dialog whose Cancel asks a
  // question: No keeps it, Yes ends both.
  int boxesSeen = 0;
  Recorder inner;
  inner.then = [&](HWND d, std::uint32_t m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_COMMAND && (w & 0xFFFF) == IDCANCEL) {
      ++boxesSeen;
      // This box runs inside the inner dialog's loop, which itself runs inside the outer dialog's
      // command handling.
      if (messageBox(d, "Really cancel?", "Wizard", MB_YESNO | MB_ICONERROR) == IDYES) endDialog(d, 4);
      return 1;
    }
    return 0;
  };
  Recorder outer;
  outer.then = [&](HWND d, std::uint32_t m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_COMMAND && (w & 0xFFFF) == IDCANCEL) {
      endDialog(d, 100 + dialogBoxIndirect(sample(), d, inner.proc()));
      return 1;
    }
    return 0;
  };
  TestScript s;
  // The first Escape opens the inner dialog. The second asks the question and gets No, so the
  // inner dialog stays. The third gets Yes, so the inner dialog ends with 4 and the outer with 100
  // + 4.
  s.answer(IDNO).answer(IDYES);
  s.escape().escape().escape();
  EXPECT_EQ(dialogBoxIndirect(sample(), 0, outer.proc()), 104);
  EXPECT_EQ(boxesSeen, 2);
  ASSERT_EQ(s.boxes().size(), 2u);
  EXPECT_EQ(s.boxes()[0].text, "Really cancel?");
  EXPECT_EQ(s.boxes()[0].caption, "Wizard");
  EXPECT_EQ(s.boxes()[0].type, MB_YESNO | MB_ICONERROR);
}

TEST(Dialogs, TheAnsweringPointDisablesTheOwnerWhileItAsks) {
  struct Checker : Answerer {
    HWND owner = 0;
    bool ownerEnabled = true;
    // Notes whether the owner was enabled during the request, then answers Cancel to an OK/Cancel
    // box and OK to any other.
    int messageBox(const MessageBoxRequest& box) override {
      ownerEnabled = isWindowEnabled(owner);
      return box.type == MB_OKCANCEL ? IDCANCEL : IDOK;
    }
    // Answers with the initial directory joined to the file name.
    std::optional<std::string> openFile(const OpenFileRequest& r) override {
      ownerEnabled = isWindowEnabled(owner);
      return r.initialDir + "/" + r.fileName;
    }
  } checker;
  Recorder rec;
  const HWND dlg = createDialogIndirect(sample(), 0, rec.proc());
  checker.owner = dlg;
  Answerer* old = setAnswerer(&checker);
  // The box is asked from the name edit, yet the dialog is what is disabled while it asks, and it
  // is enabled again afterwards.
  EXPECT_EQ(messageBox(getDlgItem(dlg, 11), "text", "caption", MB_OKCANCEL), IDCANCEL);
  EXPECT_FALSE(checker.ownerEnabled);
  EXPECT_TRUE(isWindowEnabled(dlg));
  checker.ownerEnabled = true;
  OpenFileRequest rq;
  rq.owner = dlg;
  rq.initialDir = "/certs";
  rq.fileName = "me.p12";
  EXPECT_EQ(getOpenFileName(rq), "/certs/me.p12");
  EXPECT_FALSE(checker.ownerEnabled);
  // With no answerer, a box returns 0 and a file request returns nothing.
  setAnswerer(nullptr);
  EXPECT_EQ(messageBox(dlg, "nobody answers", "caption", MB_OK), 0);
  EXPECT_EQ(getOpenFileName(rq), std::nullopt);
  // Puts back the answerer that was installed before.
  setAnswerer(old);
  destroyWindow(dlg);
}

TEST(Dialogs, AnUnansweredBoxAndALeftOpenDialogFailWithTheirText) {
  UiScript s;  // failures collected, not reported to the test
  Recorder rec;
  rec.then = [](HWND d, std::uint32_t m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_COMMAND && (w & 0xFFFF) == IDOK) {
      EXPECT_EQ(messageBox(d, "Some settings are missing.", "Settings", MB_OK), 0);
      return 1;
    }
    return 0;
  };
  s.click(IDOK);
  // The box gets no answer and returns 0. The script then runs out with the dialog still open, so
  // the loop ends with kScriptEnded, and both events are recorded as failures, in order.
  EXPECT_EQ(dialogBoxIndirect(sample(), 0, rec.proc()), kScriptEnded);
  ASSERT_EQ(s.failures().size(), 2u);
  EXPECT_EQ(s.failures()[0], "message box with no answer: Settings: Some settings are missing.");
  EXPECT_EQ(s.failures()[1], "the script ended with dialog 'Sample' still open");
}

TEST(Dialogs, ABadScriptStepFailsWithoutHanging) {
  UiScript s;
  s.click(999).type(10, "static text takes no typing");
  Recorder rec;
  EXPECT_EQ(dialogBoxIndirect(sample(), 0, rec.proc()), kScriptEnded);
  // Three failures are expected, and the first two name the unknown control and the static that
  // refused typing.
  ASSERT_EQ(s.failures().size(), 3u);
  EXPECT_EQ(s.failures()[0], "click: no control 999 in the active dialog");
  EXPECT_EQ(s.failures()[1], "type: control 10 refused it");
}

TEST(Dialogs, ASendFromAnotherThreadIsServedWhileTheModalLoopRuns) {
  constexpr std::uint32_t kAsk = WM_USER + 7;
  Recorder rec;
  rec.then = [](HWND d, std::uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kAsk) {
      setDlgItemText(d, 11, "set by a worker");
      return 42;
    }
    return endsOnButtons(d, m, w, l);
  };
  std::atomic<LRESULT> answer{0};
  std::unique_ptr<Thread> worker;
  TestScript s;
  s.then([&](HWND dlg) {
     // The worker's send blocks until the dialog's thread serves it inside the modal loop;
     // waitUntil holds the script until the reply has arrived.
     worker = Thread::start([dlg, &answer]() -> std::uint32_t {
       answer = sendMessage(dlg, kAsk, 0, 0);
       return 0;
     });
   })
      .waitUntil([&] { return answer.load() == 42; })
      .then([](HWND d) { EXPECT_EQ(getDlgItemText(d, 11), "set by a worker"); })
      .click(IDOK);
  EXPECT_EQ(dialogBoxIndirect(sample(), 0, rec.proc()), IDOK);
  ASSERT_TRUE(worker);
  worker.reset();  // waits for it
  EXPECT_EQ(answer.load(), 42);
}

TEST(Dialogs, TimersFireInsideTheModalLoopOnTheManualClock) {
  ManualClock clock;
  int ticks = 0;
  Recorder rec;
  rec.then = [&](HWND d, std::uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    // A 1000 ms timer starts at init, and the third tick ends the dialog with 77.
    if (m == WM_INITDIALOG) setWindowTimer(d, 1, 1000, nullptr);
    if (m == WM_TIMER && w == 1 && ++ticks == 3) endDialog(d, 77);
    return endsOnButtons(d, m, w, l);
  };
  TestScript s;
  // After 999 ms nothing fires. One more ms reaches 1000 and the first tick, and two further
  // advances of 1000 give ticks 2 and 3.
  s.advance(clock, 999)
      .then([&](HWND) { EXPECT_EQ(ticks, 0); })
      .advance(clock, 1)
      .then([&](HWND) { EXPECT_EQ(ticks, 1); })
      .advance(clock, 1000)
      .advance(clock, 1000);
  EXPECT_EQ(dialogBoxIndirect(sample(), 0, rec.proc()), 77);
  EXPECT_EQ(ticks, 3);
}

TEST(Dialogs, QuitEndsEveryModalLoopAndStaysForTheOuterLoop) {
  Recorder inner;
  Recorder outer;
  LRESULT innerResult = 0;
  outer.then = [&](HWND d, std::uint32_t m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_COMMAND && (w & 0xFFFF) == IDHELP) {
      innerResult = dialogBoxIndirect(sample(), d, inner.proc());
      return 1;
    }
    return 0;
  };
  TestScript s;
  // The Help click opens the inner dialog, and inside its loop the script posts a quit with code
  // 3. Both loops end with kModalQuit, and the WM_QUIT stays queued, with its code in wParam, for
  // the outer loop.
  s.click(IDHELP).then([](HWND) { postQuitMessage(3); });
  EXPECT_EQ(dialogBoxIndirect(sample(), 0, outer.proc()), kModalQuit);
  EXPECT_EQ(innerResult, kModalQuit);
  Msg m;
  ASSERT_TRUE(peekMessage(m, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
}

TEST(Dialogs, EndingInInitDialogSkipsTheLoop) {
  Recorder rec;
  rec.then = [](HWND d, std::uint32_t m, WPARAM, LPARAM) -> LRESULT {
    // Ending during WM_INITDIALOG makes the dialog return 9.
    if (m == WM_INITDIALOG) endDialog(d, 9);
    return 0;
  };
  TestScript s;
  EXPECT_EQ(dialogBoxIndirect(sample(), 0, rec.proc()), 9);
  DialogTemplate bad = sample();
  bad.controls.push_back(control("NoSuchClass", 99, "", 0, 0, 1, 1, 0));
  // One control of an unknown class makes the whole dialog fail with -1.
  EXPECT_EQ(dialogBoxIndirect(bad, 0, rec.proc()), -1);
}

TEST(Dialogs, ModelessDialogsRunTheirScriptAtOnceAndKeyStateIsKept) {
  Recorder rec;
  DialogTemplate t = sample();
  t.style |= WS_VISIBLE;
  const HWND dlg = createDialogIndirect(t, 0, rec.proc());
  ASSERT_NE(dlg, 0u);
  EXPECT_TRUE(isWindowVisible(dlg));
  EXPECT_FALSE(isModalRunning(dlg));
  TestScript s;
  // A modeless dialog has no modal loop to drive the script, so the script is aimed at the dialog
  // and run directly with runSteps.
  s.setTarget(dlg);
  s.focus(11).tab().type(12, "pw");
  EXPECT_TRUE(s.runSteps());
  EXPECT_EQ(getFocus(), getDlgItem(dlg, 12));
  // The key state is 0 until it is set; a pressed key shows in the 0x8000 bit.
  EXPECT_EQ(getKeyState(VK_SHIFT), 0);
  userSetKeyState(VK_SHIFT, true);
  EXPECT_NE(getKeyState(VK_SHIFT) & 0x8000, 0);
  userSetKeyState(VK_SHIFT, false);
  EXPECT_TRUE(endDialog(dlg, 1));
  EXPECT_FALSE(isWindowVisible(dlg)) << "a modeless dialog's end hides it";
  destroyWindow(dlg);
}

TEST(Dialogs, ScriptTextParsesEveryStepOrNone) {
  TestScript s;
  // Comment and blank lines are skipped. The remaining steps type, pick, tab, back-tab and click
  // OK in the next dialog to run.
  EXPECT_TRUE(s.addSteps("# a comment\n\ntype 11 hello world\npick 13 0\nkey tab\nkey backtab\nclick 1\n"));
  {
    // The newest script is the thread's; this one goes before the dialog runs.
    std::string error;
    UiScript bad;
    // One bad line rejects the whole text, and the error names the line number.
    EXPECT_FALSE(bad.addSteps("click 1\nwiggle 3\n", &error));
    EXPECT_EQ(error, "line 2: not a step: 'wiggle 3'");
    EXPECT_TRUE(bad.done()) << "nothing of a bad text is added";
    EXPECT_FALSE(bad.addSteps("key f13", &error));
    EXPECT_EQ(error, "line 1: unknown key 'f13'");
  }

  Recorder rec;
  rec.then = endsOnButtons;
  auto base = rec.proc();
  const LRESULT r = dialogBoxIndirect(sample(), 0, [&](HWND d, std::uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_INITDIALOG) sendDlgItemMessage(d, 13, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x"));
    return base(d, m, w, l);
  });
  EXPECT_EQ(r, IDOK);
  ASSERT_GE(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[1], (Seen{WM_COMMAND, 11, EN_CHANGE}));
  EXPECT_EQ(rec.seen.back(), (Seen{WM_COMMAND, IDOK, BN_CLICKED}));
}

// A record posted to a window that dies before it is served goes to its
// disposer; LSan shows that nothing is lost.
constexpr std::uint32_t kRecord = WM_USER + 55;
// Counts disposals; it is atomic because the second case involves a worker thread.
std::atomic<int> g_disposed{0};
// The disposer takes over the record and frees the string the poster allocated into lParam.
void disposeRecord(const Msg& m) {
  delete reinterpret_cast<std::string*>(m.lParam);
  ++g_disposed;
}

TEST(Dialogs, RecordsStillQueuedForADestroyedWindowGoToTheirDisposer) {
  // Registers the disposer for kRecord only; other message numbers have none.
  setPostedMessageDisposer(kRecord, &disposeRecord);
  Recorder rec;
  const HWND dlg = createDialogIndirect(sample(), 0, rec.proc());
  const HWND edit = getDlgItem(dlg, 11);
  // One record goes to the dialog and one to its child. Both are disposed when destroying the
  // dialog takes the child with it.
  postMessage(dlg, kRecord, 0, reinterpret_cast<LPARAM>(new std::string("one")));
  postMessage(edit, kRecord, 0, reinterpret_cast<LPARAM>(new std::string("two")));
  postMessage(dlg, WM_USER + 56, 0, 0);  // no disposer: simply dropped
  // Reset after posting, so that only disposals caused by the destruction are counted.
  g_disposed = 0;
  destroyWindow(dlg);
  EXPECT_EQ(g_disposed.load(), 2);

  // And for a thread that ends with them queued.
  std::unique_ptr<Thread> t = Thread::start([]() -> std::uint32_t {
    Recorder r;
    const HWND d = createDialogIndirect(sample(), 0, r.proc());
    postMessage(d, kRecord, 0, reinterpret_cast<LPARAM>(new std::string("three")));
    return 0;
  });
  ASSERT_TRUE(t);
  t.reset();  // waits for it
  EXPECT_EQ(g_disposed.load(), 3);
  // Unregisters the disposer, so that later posts of this number are not disposed.
  setPostedMessageDisposer(kRecord, nullptr);
}

}  // namespace
