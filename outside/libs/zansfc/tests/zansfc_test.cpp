// The class library: virtual slot order, the modal and modeless dialog,
// message routing to ProcessMessage, OnOK and OnCancel, Attach and Detach,
// and the application's window list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plat/resource.h"
#include "plat/ui_input.h"
#include "zantest/ui_recorder.h"
#include "zansfc/zansfc.h"

using namespace plat;
using zantest::TestScript;

namespace {

// The vtable slot of a virtual member function (Itanium C++ ABI: the
// member pointer holds 1 + the byte offset of its slot).
template <typename F>
std::size_t slot(F f) {
  // Under this ABI, a pointer to a virtual member is two words; any other layout stops the build
  // instead of giving a meaningless slot.
  static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t raw[2];
  std::memcpy(raw, &f, sizeof raw);
  // Example: slot byte offset 16 with 8-byte pointers is stored as 17, giving (17 - 1) / 8 = 2,
  // CWnd::Create's slot.
  return (raw[0] - 1) / sizeof(void*);
}

// Classes compiled elsewhere call through these numbers, so inserting a virtual anywhere shifts
// every later slot.
TEST(ClassLibrary, VirtualOperationsKeepTheirSlotOrder) {
  // Slots 0 and 1 are the destructors (complete and deleting).
  using CreateWnd = int (CWnd::*)(const char*, const char*, std::uint32_t, const Rect&, CWnd*, unsigned);
  using CreateDlg = int (CDialog::*)(unsigned, CWnd*);
  // Create is overloaded, so each overload is chosen by a cast to its exact member pointer type.
  EXPECT_EQ(slot(static_cast<CreateWnd>(&CWnd::Create)), 2u);
  EXPECT_EQ(slot(&CWnd::PreTranslateMessage), 3u);
  EXPECT_EQ(slot(&CWnd::OnActivate), 4u);
  EXPECT_EQ(slot(&CWnd::Show), 5u);
  EXPECT_EQ(slot(&CWnd::Hide), 6u);
  EXPECT_EQ(slot(&CWnd::OnCreate), 7u);
  EXPECT_EQ(slot(&CWnd::ProcessMessage), 8u);
  EXPECT_EQ(slot(&CWnd::AddWndToAppList), 9u);
  EXPECT_EQ(slot(&CWnd::RemoveWndFromAppList), 10u);
  // CDialog's own operations continue straight after CWnd's last slot, 10.
  EXPECT_EQ(slot(static_cast<CreateDlg>(&CDialog::Create)), 11u);
  EXPECT_EQ(slot(&CDialog::DoModal), 12u);
  EXPECT_EQ(slot(&CDialog::EndDialog), 13u);
  EXPECT_EQ(slot(&CDialog::OnOK), 14u);
  EXPECT_EQ(slot(&CDialog::OnCancel), 15u);
  EXPECT_EQ(slot(&CDialog::OnInitDialog), 16u);
}

Module language() { return Module(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so"); }

// The chooser template (109: label 128, list 127, OK, Cancel) with a
// dialog class that logs what reaches its virtual operations.
class Chooser : public CDialog {
 public:
  Chooser(HMODULE res, CWnd* parent) : CDialog(res, 109, parent) {}
  void OnInitDialog() override {
    ++inits;
    // Runs inside WM_INITDIALOG, when m_hWnd is already set, so GetDlgItem finds the controls.
    sendMessage(GetDlgItem(127), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("ModemA"));
    sendMessage(GetDlgItem(127), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("ModemB"));
    SetWindowTextA(GetDlgItem(128), "Pick one");
  }
  LRESULT ProcessMessage(std::uint32_t m, WPARAM wp, LPARAM lp) override {
    // Logs id/notification: "command 1/0" is BN_CLICKED, value 0, from button 1.
    if (m == WM_COMMAND) log.push_back("command " + std::to_string(wp & 0xFFFF) + "/" + std::to_string(wp >> 16));
    if (m == WM_HELP) log.push_back("help " + std::to_string(reinterpret_cast<const HELPINFO*>(lp)->iCtrlId));
    if (m == WM_CLOSE) log.push_back("close");
    // The base routing does not treat a list double-click as OK, so the class ends the dialog
    // itself and returns 1 to stop further handling.
    if (m == WM_COMMAND && (wp & 0xFFFF) == 127 && (wp >> 16) == LBN_DBLCLK) {
      OnOK();
      return 1;
    }
    if (m == WM_HELP) return 1;
    return 0;
  }
  void OnOK() override {
    log.push_back("ok");
    // The selection is read before EndDialog, while the list still exists.
    chosen = static_cast<int>(sendMessage(GetDlgItem(127), LB_GETCURSEL, 0, 0));
    EndDialog(1);
  }
  void OnCancel() override {
    log.push_back("cancel");
    EndDialog(2);
  }
  int inits = 0;
  int chosen = -1;
  std::vector<std::string> log;
};

class ClassLibraryDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lang) << lastModuleError();
    app.SetInstanceHandle(nullptr);
    // The flag keeps each modal run's last window from posting WM_QUIT into the following cases.
    app.SetNoAutoExit(1);
  }
  Module lang = language();
  CWinApp app;
};

TEST_F(ClassLibraryDialogs, DoModalRoutesMessagesAndReturnsTheEndValue) {
  struct Case {
    const char* name;
    std::function<void(TestScript&)> act;
    int result;
    std::vector<std::string> log;
  };
  // In the last case the double-click sends notifications 1 then 2 from list 127; only the second,
  // LBN_DBLCLK, calls OnOK, so the result is 1.
  const Case cases[] = {
      {"OK button", [](TestScript& s) { s.click(IDOK); }, 1, {"command 1/0", "ok"}},
      {"Cancel button", [](TestScript& s) { s.click(IDCANCEL); }, 2, {"command 2/0", "cancel"}},
      {"Enter", [](TestScript& s) { s.enter(); }, 1, {"command 1/0", "ok"}},
      {"Escape", [](TestScript& s) { s.escape(); }, 2, {"command 2/0", "cancel"}},
      {"close box", [](TestScript& s) { s.close(); }, 2, {"close", "cancel"}},
      {"help, then a double-click handled by the class",
       [](TestScript& s) { s.help(127).doubleClick(127, 1); },
       1,
       {"help 127", "command 127/1", "command 127/2", "ok"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Chooser dlg(lang.get(), nullptr);
    TestScript s;
    // Runs once the dialog is up: OnInitDialog has set the label and the dialog is listed, so the
    // count is 1; after DoModal it is back to 0.
    s.then([&](HWND h) {
      EXPECT_EQ(h, dlg.m_hWnd);
      EXPECT_EQ(getDlgItemText(h, 128), "Pick one");
      EXPECT_EQ(app.WndCount(), 1u);
    });
    k.act(s);
    EXPECT_EQ(dlg.DoModal(), k.result);
    EXPECT_EQ(dlg.inits, 1);
    EXPECT_EQ(dlg.log, k.log);
    EXPECT_EQ(dlg.m_hWnd, 0u);
    EXPECT_EQ(app.WndCount(), 0u);
  }
}

TEST_F(ClassLibraryDialogs, TheTemplateComesFromTheDriverLibraryWhenNoneIsGiven) {
  app.SetInstanceHandle(lang.get());
  Chooser dlg(nullptr, nullptr);
  TestScript s;
  s.then([](HWND h) { EXPECT_EQ(getWindowText(h), "Choose a modem"); }).click(IDOK);
  EXPECT_EQ(dlg.DoModal(), 1);
  Chooser missing(nullptr, nullptr);
  // With neither a resources module nor an application instance, no template is found and DoModal
  // gives -1.
  app.SetInstanceHandle(nullptr);
  EXPECT_EQ(missing.DoModal(), -1) << "no template, no dialog";
}

TEST_F(ClassLibraryDialogs, AttachAndDetachLeaveTheForeignWindowAsItWas) {
  // The host's window: made elsewhere, with a procedure of its own.
  zantest::Recorder host;
  DialogTemplate t;
  t.cx = t.cy = 300;
  t.caption = "Host";
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  const HWND hostWnd = createDialogIndirect(t, 0, host.proc());
  // A marker in the window's own data, checked again once the wrapper is gone.
  setWindowLong(hostWnd, GWL_USERDATA, 99);
  const auto before = viewWindow(hostWnd);
  {
    auto* wrapper = new CWnd(lang.get());
    ASSERT_TRUE(wrapper->Attach(hostWnd));
    EXPECT_FALSE(wrapper->Attach(hostWnd)) << "one window per object";
    Chooser dlg(lang.get(), wrapper);
    TestScript s;
    // During the modal run the owner, the attached window, is disabled.
    s.then([&](HWND) { EXPECT_FALSE(isWindowEnabled(hostWnd)) << "the owner is disabled under a modal dialog"; })
        .click(IDOK);
    EXPECT_EQ(dlg.DoModal(), 1);
    EXPECT_EQ(wrapper->Detach(), hostWnd);
    // After Detach the object holds no window, so its destructor touches none.
    delete wrapper;
  }
  ASSERT_TRUE(isWindow(hostWnd)) << "deleting the wrapper leaves the window";
  const auto after = viewWindow(hostWnd);
  EXPECT_EQ(after->text, before->text);
  EXPECT_EQ(after->style, before->style);
  EXPECT_EQ(after->rect, before->rect);
  EXPECT_EQ(getWindowLong(hostWnd, GWL_USERDATA), 99);
  host.clear();
  setDlgItemText(hostWnd, 0, "");
  sendMessage(hostWnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(host.seen.size(), 2u) << "the host's own procedure still gets its messages";
  destroyWindow(hostWnd);
  CWnd empty;
  EXPECT_FALSE(empty.Attach(0x7FFFFFF0u));
}

TEST_F(ClassLibraryDialogs, ModelessDialogsCentreAndTheLastWindowEndsTheLoop) {
  app.SetNoAutoExit(0);
  setWorkArea({0, 0, 800, 600});
  {
    Chooser dlg(lang.get(), nullptr);
    ASSERT_TRUE(dlg.Create(109, nullptr));
    EXPECT_FALSE(dlg.Create(109, nullptr));
    EXPECT_EQ(dlg.inits, 1);
    EXPECT_TRUE(dlg.CenterWindow());
    const Rect r = getWindowRect(dlg.m_hWnd);
    // With no parent, CenterWindow uses the work area: left = (800 - width) / 2, so a dialog 300
    // wide would sit at 250.
    EXPECT_EQ(r.left, (800 - r.width()) / 2);
    EXPECT_EQ(r.top, (600 - r.height()) / 2);
    dlg.Show();
    EXPECT_TRUE(isWindowVisible(dlg.m_hWnd));
    dlg.Hide();
    EXPECT_FALSE(isWindowVisible(dlg.m_hWnd));
    EXPECT_TRUE(dlg.SetWindowTextA("Renamed"));
    EXPECT_EQ(getWindowText(dlg.m_hWnd), "Renamed");
    Msg m;
    EXPECT_FALSE(peekMessage(m, PM_NOREMOVE));
  }
  // The dialog died with its object: the application's last window.
  Msg m;
  // CWnd's destructor took the dialog off the list, since dying_ kept dispatch from doing it; it
  // was the last window, so WM_QUIT was posted.
  ASSERT_TRUE(peekMessage(m, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  setWorkArea({0, 0, 1024, 738});
}

TEST_F(ClassLibraryDialogs, PreTranslateMessageSeesTheThreadsMessagesFirst) {
  struct Filtering : Chooser {
    using Chooser::Chooser;
    int PreTranslateMessage(Msg& m) override {
      // Only WM_USER + 1 is taken; WM_USER + 2 goes on to normal dispatch.
      if (m.message != WM_USER + 1) return 0;
      ++taken;
      return 1;
    }
    LRESULT ProcessMessage(std::uint32_t m, WPARAM wp, LPARAM lp) override {
      if (m == WM_USER + 1) ++dispatched;
      return Chooser::ProcessMessage(m, wp, lp);
    }
    int taken = 0;
    int dispatched = 0;
  } dlg(lang.get(), nullptr);
  TestScript s;
  s.then([](HWND h) {
     postMessage(h, WM_USER + 1, 0, 0);
     postMessage(h, WM_USER + 2, 0, 0);
   })
      .click(IDOK);
  EXPECT_EQ(dlg.DoModal(), 1);
  EXPECT_EQ(dlg.taken, 1);
  EXPECT_EQ(dlg.dispatched, 0);
}

TEST_F(ClassLibraryDialogs, TheProgramsWindowsAreCountedUnderTheProgramsApplication) {
  // The fixture's app was made before plugin, so ForInstance(null) returns it.
  app.SetNoAutoExit(0);  // the program's, made first
  // A plug-in's application, made when the program first used the plug-in.
  CWinApp plugin;
  plugin.SetInstanceHandle(lang.get());
  plugin.SetNoAutoExit(1);
  struct PluginWindow : Chooser {
    // Naming the plug-in's instance makes ForInstance find the plug-in's application.
    explicit PluginWindow(HMODULE res) : Chooser(res, nullptr) { m_hInstance = res; }
  };
  const auto quitPosted = [] {
    Msg m;
    bool quit = false;
    while (peekMessage(m, PM_REMOVE)) quit = quit || m.message == WM_QUIT;
    return quit;
  };
  {
    PluginWindow page(lang.get());
    ASSERT_TRUE(page.Create(109, nullptr));
    EXPECT_EQ(plugin.WndCount(), 1u);
    EXPECT_EQ(app.WndCount(), 0u);
  }
  EXPECT_FALSE(quitPosted()) << "the plug-in's last window leaves the program running";
  {
    // m_hInstance stays null here, so the oldest application, the program's, counts the window,
    // even though lang is also the plug-in's instance; lang serves only for the template.
    Chooser own(lang.get(), nullptr);
    ASSERT_TRUE(own.Create(109, nullptr));
    EXPECT_EQ(app.WndCount(), 1u);
    EXPECT_EQ(plugin.WndCount(), 0u);
  }
  EXPECT_TRUE(quitPosted()) << "the program's last window ends its loop";
}

}  // namespace
