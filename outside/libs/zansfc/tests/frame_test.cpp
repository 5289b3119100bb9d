// The single-document part of the class library: one resource id makes the
// frame with its menu, the list view filling it and the document; the frame
// places itself in PreCreateWindow, prepares pop-ups on WM_INITMENUPOPUP and
// hands the commands it leaves to the view; the view hears its list's
// notifications; closing the main frame ends the loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/message.h"
#include "plat/ui_frame.h"
#include "plat/ui_input.h"
#include "plat/ui_menu.h"
#include "plat/ui_script.h"
#include "zansfc/frame.h"

using namespace plat;

namespace {

// Records the order in which the library calls the overrides; note does nothing when no test has
// set g_trail.
struct Trail {
  std::vector<std::string> steps;
};
Trail* g_trail = nullptr;
void note(const std::string& s) {
  if (g_trail) g_trail->steps.push_back(s);
}

class MainFrame : public CFrameWnd {
 public:
  // With the fixture's 800 x 600 work area: cx = min(600, 800) = 600, cy = min(250, 600) = 250, x
  // = (800 - 600) / 2 = 100, y = (600 - 250) / 2 = 175, the rectangle the first test expects.
  int PreCreateWindow(CREATESTRUCT& cs) override {
    // Centred on the work area, at most 600 x 250.
    const Rect area = workArea();
    cs.cx = std::min(600, area.right);
    cs.cy = std::min(250, area.bottom);
    cs.x = (area.right - cs.cx) / 2;
    cs.y = (area.bottom - cs.cy) / 2;
    note("frame precreate");
    return CFrameWnd::PreCreateWindow(cs);
  }
  int OnCreate() override {
    note("frame create");
    return 0;
  }
  LRESULT ProcessMessage(std::uint32_t msg, WPARAM wp, LPARAM) override {
    // Returning 1 for every pop-up keeps WM_INITMENUPOPUP from default handling. Only the pop-up
    // whose first item is 40049 gets item 40057 greyed, each time it opens.
    if (msg == WM_INITMENUPOPUP) {
      const auto popup = static_cast<HMENU>(wp);
      if (getMenuItemID(popup, 0) == 40049) enableMenuItem(popup, 40057, MF_GRAYED);
      note("init popup " + std::to_string(getMenuItemID(popup, 0)));
      return 1;
    }
    // Only command 40056 stays with the frame; other commands return 0 here and go on to the
    // view's OnCommand.
    if (msg == WM_COMMAND && (wp & 0xFFFF) == 40056) {
      note("frame command 40056");
      return 1;
    }
    return 0;
  }
};

class Document : public CDocument {
 public:
  int OnNewDocument() override {
    note("document new");
    return CDocument::OnNewDocument();
  }
};

class ListOfConnections : public CListView {
 public:
  int PreCreateWindow(CREATESTRUCT& cs) override {
    // Added to the base's WS_CHILD | WS_VISIBLE | WS_BORDER; the first test reads it back from the
    // control.
    cs.style |= LVS_SINGLESEL;
    return CListView::PreCreateWindow(cs);
  }
  void OnInitialUpdate() override {
    note("view initial update");
    // Runs after OnNewDocument, when the list control already exists, so a row can be inserted.
    LVITEM it;
    it.mask = LVIF_TEXT;
    it.pszText = const_cast<char*>("Office");
    sendMessage(GetListCtrl(), LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
  }
  int OnCommand(unsigned id) override {
    note("view command " + std::to_string(id));
    // Returning 1 marks every command the frame leaves as handled, so none reaches defFrameProc.
    return 1;
  }
  LRESULT ProcessMessage(std::uint32_t msg, WPARAM, LPARAM lp) override {
    if (msg == WM_NOTIFY) {
      const auto* nm = reinterpret_cast<const NMHDR*>(lp);
      if (nm->code == NM_DBLCLK)
        note("view double-click " + std::to_string(reinterpret_cast<const NMLISTVIEW*>(lp)->iItem));
      if (nm->code == LVN_KEYDOWN) note("view key " + std::to_string(reinterpret_cast<const NMLVKEYDOWN*>(lp)->wVKey));
    }
    return 0;
  }
};

class SingleDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trail = &trail;
    // The language library supplies the menu and caption for id 240, so it becomes the instance of
    // the fixture's CWinApp, the application the template's frame registers with.
    ASSERT_TRUE(language) << lastModuleError();
    app.SetInstanceHandle(language.get());
    oldArea = workArea();
    setWorkArea({0, 0, 800, 600});
  }
  void TearDown() override {
    setWorkArea(oldArea);
    g_trail = nullptr;
  }
  Trail trail;
  Module language{std::string(ZAN_INSTALL_DIR) + "/zanmsg.so"};
  CWinApp app;
  Rect oldArea;
};

TEST_F(SingleDocument, OneIdMakesFrameMenuViewAndDocumentInOrder) {
  auto tpl = CSingleDocTemplate::Make<Document, MainFrame, ListOfConnections>(240);
  ASSERT_NE(tpl->OpenDocumentFile(nullptr), nullptr);
  EXPECT_EQ(trail.steps,
            (std::vector<std::string>{"frame precreate", "frame create", "document new", "view initial update"}));
  CFrameWnd* frame = tpl->GetFrame();
  EXPECT_EQ(app.m_pMainWnd, frame);
  EXPECT_EQ(getWindowRect(frame->m_hWnd), (Rect{100, 175, 700, 425}));
  const HMENU bar = getMenu(frame->m_hWnd);
  ASSERT_NE(bar, 0u);
  EXPECT_EQ(getMenuItemID(getSubMenu(bar, 0), 0), 40049u);
  const HWND list = static_cast<ListOfConnections*>(tpl->GetView())->GetListCtrl();
  EXPECT_EQ(className(list), "SysListView32");
  EXPECT_EQ(getParent(list), frame->m_hWnd);
  EXPECT_TRUE(getWindowLong(list, GWL_STYLE) & LVS_SINGLESEL);
  EXPECT_EQ(getClientRect(list), getClientRect(frame->m_hWnd));
  EXPECT_EQ(tpl->GetView()->GetDocument(), tpl->GetDocument());
  // The view follows the frame.
  moveWindow(frame->m_hWnd, {0, 0, 500, 400});
  EXPECT_EQ(getClientRect(list), getClientRect(frame->m_hWnd));
}

TEST_F(SingleDocument, CommandsGoToTheFrameThenTheViewAndPopupsArePreparedByTheFrame) {
  auto tpl = CSingleDocTemplate::Make<Document, MainFrame, ListOfConnections>(240);
  ASSERT_NE(tpl->OpenDocumentFile(nullptr), nullptr);
  trail.steps.clear();
  UiScript script;
  std::vector<std::string> failures;
  script.onFailure([&](const std::string& f) { failures.push_back(f); });
  script.setTarget(tpl->GetFrame()->m_hWnd);
  // Each chosen command is preceded in the trail by WM_INITMENUPOPUP of its pop-up; 40016 and
  // 40049 reach the view, while 40056 stays with the frame.
  script.menu(40016).menu(40056).menu(40049);
  EXPECT_TRUE(script.runSteps());
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(trail.steps, (std::vector<std::string>{"init popup 40016", "view command 40016", "init popup 40049",
                                                   "frame command 40056", "init popup 40049", "view command 40049"}));
  // The frame greys disconnect whenever its pop-up opens.
  trail.steps.clear();
  // Re-enabled first, so any grey seen next comes from the frame's WM_INITMENUPOPUP handling
  // during this run.
  enableMenuItem(getMenu(tpl->GetFrame()->m_hWnd), 40057, MF_ENABLED);
  UiScript again;
  again.onFailure([&](const std::string& f) { failures.push_back(f); });
  again.setTarget(tpl->GetFrame()->m_hWnd);
  again.menu(40057);
  // Choosing the greyed item fails the step and sends no command; only the pop-up's preparation is
  // recorded.
  EXPECT_FALSE(again.runSteps());
  EXPECT_EQ(trail.steps, (std::vector<std::string>{"init popup 40049"}));
}

TEST_F(SingleDocument, TheViewHearsItsListAndClosingTheMainFrameEndsTheLoop) {
  auto tpl = CSingleDocTemplate::Make<Document, MainFrame, ListOfConnections>(240);
  ASSERT_NE(tpl->OpenDocumentFile(nullptr), nullptr);
  trail.steps.clear();
  const HWND list = static_cast<ListOfConnections*>(tpl->GetView())->GetListCtrl();
  // The trail's key 46 below is VK_DELETE, and row 0 is the one OnInitialUpdate inserted.
  EXPECT_TRUE(userDoubleClick(list, 0));
  EXPECT_TRUE(userKey(list, VK_DELETE));
  EXPECT_EQ(trail.steps, (std::vector<std::string>{"view double-click 0", "view key 46"}));
  const HWND frame = tpl->GetFrame()->m_hWnd;
  ASSERT_TRUE(postMessage(frame, WM_CLOSE, 0, 0));
  // The main frame's WM_DESTROY posts WM_QUIT(0), so the loop returns 0.
  EXPECT_EQ(runMessageLoop(), 0);
  EXPECT_FALSE(isWindow(frame));
  // The list dies as the frame's child, and the frame object has dropped both its handle and the
  // application's link to it.
  EXPECT_FALSE(isWindow(list));
  EXPECT_EQ(tpl->GetFrame()->m_hWnd, 0u);
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

}  // namespace
