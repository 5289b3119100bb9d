/*
 * Makes the single-document trio for one resource id. OpenDocumentFile builds the document, frame
 * and view through the makers. LoadFrame creates the frame window with its menu and caption, and
 * CreateView puts the view's control over the frame's client area. Every frame message goes
 * through dispatch, which gives the derived ProcessMessage first pick; it then routes commands,
 * view notifications and context menus to the view, and the rest to defFrameProc. The template
 * takes the objects only after every step has succeeded.
 */
#include "zansfc/frame.h"

#include "plat/message.h"
#include "plat/resource.h"
#include "plat/sharedwindow.h"
#include "plat/ui_menu.h"

namespace {

// Where a frame goes when its PreCreateWindow leaves the place open.
constexpr plat::Rect kDefaultFrame{0, 0, 640, 480};
constexpr std::uint32_t kFrameStyle = plat::WS_OVERLAPPED | plat::WS_CAPTION | plat::WS_SYSMENU | plat::WS_THICKFRAME |
                                      plat::WS_MINIMIZEBOX | plat::WS_MAXIMIZEBOX;

CWinApp* programApp() { return CWinApp::ForInstance(nullptr); }

}  // namespace

// ---- CFrameWnd ----

CFrameWnd::CFrameWnd() = default;

// dying_ is set first, so the messages destroyWindow sends reach defFrameProc rather than
// overrides of a derived part that is already gone; the handle is cleared before the call.
CFrameWnd::~CFrameWnd() {
  // The window may outlive no part of the object.
  dying_ = true;
  if (m_ownsWindow && m_hWnd) {
    const plat::HWND h = m_hWnd;
    m_hWnd = 0;
    m_ownsWindow = false;
    plat::destroyWindow(h);
  }
}

int CFrameWnd::PreCreateWindow(CREATESTRUCT&) { return 1; }

int CFrameWnd::LoadFrame(unsigned resourceId) {
  if (m_hWnd) return 0;
  const plat::HMODULE res = GetInstance();
  CREATESTRUCT cs;
  cs.x = kDefaultFrame.left;
  cs.y = kDefaultFrame.top;
  cs.cx = kDefaultFrame.width();
  cs.cy = kDefaultFrame.height();
  cs.style = kFrameStyle;
  cs.title = plat::loadString(res, resourceId).value_or("");
  cs.className = "ZanFrame";
  // Zero here returns before the menu is loaded, so there is nothing to undo.
  if (!PreCreateWindow(cs)) return 0;
  const plat::HMENU menu = plat::loadMenu(res, resourceId);
  // Another process finds the frame to bring it back: it is a window
  // between processes when the runtime folder allows, else a local one.
  const plat::WindowMaker shared = [](plat::WndProc proc, std::string_view cls, std::string_view title) {
    const plat::HWND h = plat::createSharedWindow(proc, cls, title, plat::kFrameRemoteMessages);
    return h ? h : plat::createWindow(std::move(proc), cls, title);
  };
  // The rectangle comes from place and size: the test's frame, x 100, y 175, cx 600, cy 250,
  // becomes {100, 175, 700, 425}. dispatch may already run inside this call, for WM_CREATE.
  const plat::HWND h = plat::createFrameWindow(
      cs.title, cs.style, {cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy}, menu,
      [this](plat::HWND hw, std::uint32_t msg, plat::WPARAM wp, plat::LPARAM lp) { return dispatch(hw, msg, wp, lp); },
      cs.className, shared);
  if (!h) {
    if (menu && plat::isMenu(menu)) plat::destroyMenu(menu);
    m_hWnd = 0;
    return 0;
  }
  m_hWnd = h;
  m_ownsWindow = true;
  return 1;
}

plat::LRESULT CFrameWnd::dispatch(plat::HWND h, std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (dying_) return plat::defFrameProc(h, msg, wParam, lParam);
  // m_hWnd is set before OnCreate because createFrameWindow has not returned yet; -1 from OnCreate
  // makes the creation fail, and any other value lets it go on.
  if (msg == plat::WM_CREATE) {
    m_hWnd = h;  // OnCreate reads it
    return OnCreate() == -1 ? -1 : 0;
  }
  // ProcessMessage sees WM_DESTROY but cannot stop the teardown: the main frame's end clears
  // m_pMainWnd and posts WM_QUIT(0), and m_hWnd becomes 0 so the destructor does not destroy the
  // window again.
  if (msg == plat::WM_DESTROY) {
    ProcessMessage(msg, wParam, lParam);
    // The view's window dies with the frame's.
    if (view_) view_->m_hWnd = 0;
    if (CWinApp* app = programApp(); app && app->m_pMainWnd == this) {
      app->m_pMainWnd = nullptr;
      plat::postQuitMessage(0);
    }
    m_hWnd = 0;
    return 0;
  }
  if (const plat::LRESULT r = ProcessMessage(msg, wParam, lParam); r != 0) return r;
  switch (msg) {
    case plat::WM_COMMAND:
      // A command the frame leaves is the view's.
      if (view_ && lParam == 0 && view_->OnCommand(static_cast<unsigned>(wParam & 0xFFFF))) return 0;
      break;
    case plat::WM_NOTIFY: {
      const auto* nm = reinterpret_cast<const plat::NMHDR*>(lParam);
      if (view_ && nm && nm->hwndFrom == view_->m_hWnd) return view_->ProcessMessage(msg, wParam, lParam);
      break;
    }
    case plat::WM_CONTEXTMENU:
      if (view_ && static_cast<plat::HWND>(wParam) == view_->m_hWnd) return view_->ProcessMessage(msg, wParam, lParam);
      break;
    default:
      break;
  }
  return plat::defFrameProc(h, msg, wParam, lParam);
}

// ---- CView ----

CView::~CView() {
  if (m_ownsWindow && m_hWnd) {
    const plat::HWND h = m_hWnd;
    m_hWnd = 0;
    m_ownsWindow = false;
    plat::destroyWindow(h);
  }
}

int CView::PreCreateWindow(CREATESTRUCT&) { return 1; }
void CView::OnInitialUpdate() {}
int CView::OnCommand(unsigned) { return 0; }

int CView::CreateView(CFrameWnd* frame) {
  CREATESTRUCT cs;
  const plat::Rect client = plat::getClientRect(frame->m_hWnd);
  cs.cx = client.width();
  cs.cy = client.height();
  cs.style = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_BORDER;
  cs.className = ViewClass();
  if (!PreCreateWindow(cs)) return 0;
  frame_ = frame;
  const plat::HWND h = plat::createControl(cs.className, cs.title, cs.style | plat::WS_CHILD,
                                           {cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy}, frame->m_hWnd, plat::kFrameViewId);
  if (!h) return 0;
  m_hWnd = h;
  m_ownsWindow = true;
  frame->SetActiveView(this);
  OnCreate();
  return 1;
}

// ---- CSingleDocTemplate ----

CSingleDocTemplate::CSingleDocTemplate(unsigned resourceId, DocumentMaker document, FrameMaker frame, ViewMaker view)
    : id_(resourceId), makeDocument_(std::move(document)), makeFrame_(std::move(frame)), makeView_(std::move(view)) {}

CSingleDocTemplate::~CSingleDocTemplate() {
  if (CWinApp* app = programApp(); app && frame_ && app->m_pMainWnd == frame_.get()) app->m_pMainWnd = nullptr;
  view_.reset();
  frame_.reset();
  document_.reset();
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const char* path) {
  // One document per template: any path, or a second call while a frame exists, gives null.
  if (path != nullptr || frame_) return nullptr;
  auto document = makeDocument_();
  auto frame = makeFrame_();
  auto view = makeView_();
  // On failure the objects are still local, and their destructors undo the work; the frame's
  // destroys the window LoadFrame made.
  if (!document || !frame || !view || !frame->LoadFrame(id_)) return nullptr;
  view->document_ = document.get();
  document->view_ = view.get();
  if (!view->CreateView(frame.get()) || !document->OnNewDocument()) return nullptr;
  document_ = std::move(document);
  frame_ = std::move(frame);
  view_ = std::move(view);
  // Only the first frame opened under the program's application becomes its main window.
  if (CWinApp* app = programApp(); app && !app->m_pMainWnd) app->m_pMainWnd = frame_.get();
  view_->OnInitialUpdate();
  return document_.get();
}
