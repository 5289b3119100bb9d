/*
 * Carries the class library's shared state and routing: a process-wide, age-ordered list of
 * CWinApp objects, each counting its open windows, and CWnd and CDialog objects whose procedures
 * call their virtual operations. AddWndToAppList counts a window under its application and
 * installs a thread message filter that feeds PreTranslateMessage. RemoveWndFromAppList undoes
 * both and may post WM_QUIT. A dialog's dispatch joins the list at WM_INITDIALOG and leaves it at
 * WM_DESTROY, so modal and modeless dialogs are counted while their windows exist.
 */
#include "zansfc/zansfc.h"

#include <algorithm>
#include <mutex>

#include "plat/winconst.h"

namespace {

std::mutex g_appsMu;
// A function-local static, so the list exists before the first CWinApp constructor, whatever order
// static objects are built in.
std::vector<CWinApp*>& apps() {
  static std::vector<CWinApp*> a;
  return a;
}

plat::HWND hwndOf(const CWnd* w) { return w ? w->m_hWnd : 0; }

}  // namespace

// ---- CWinApp ----

CWinApp::CWinApp() {
  std::lock_guard<std::mutex> g(g_appsMu);
  // Appended at the back, so the front is always the oldest application alive.
  apps().push_back(this);
}

CWinApp::~CWinApp() {
  std::lock_guard<std::mutex> g(g_appsMu);
  std::erase(apps(), this);
}

void CWinApp::SetInstanceHandle(plat::HMODULE instance) {
  std::lock_guard<std::mutex> g(g_appsMu);
  instance_ = instance;
}

plat::HMODULE CWinApp::GetInstanceHandle() const {
  std::lock_guard<std::mutex> g(g_appsMu);
  return instance_;
}

void CWinApp::SetNoAutoExit(int on) { noAutoExit_ = on; }
int CWinApp::GetNoAutoExit() const { return noAutoExit_; }

CWinApp* CWinApp::ForInstance(plat::HMODULE instance) {
  std::lock_guard<std::mutex> g(g_appsMu);
  auto& a = apps();
  if (instance)
    for (CWinApp* app : a)
      if (app->instance_ == instance) return app;
  // The program's own: a plug-in's application is made when the program
  // first uses the plug-in, after the program's. The newest would hand the
  // program's windows to whichever plug-in ran last, whose no-auto-exit
  // flag then keeps the program's loop from ending.
  return a.empty() ? nullptr : a.front();
}

void CWinApp::AddWnd(CWnd* wnd) {
  if (std::find(windows_.begin(), windows_.end(), wnd) == windows_.end()) windows_.push_back(wnd);
}

void CWinApp::RemoveWnd(CWnd* wnd) {
  const auto n = std::erase(windows_, wnd);
  // WM_QUIT goes out only when this call removed the window, the list is now empty and the flag is
  // clear. With two dialogs listed, the first closing leaves one and the second posts quit;
  // removing an unlisted window posts nothing.
  if (n && windows_.empty() && !noAutoExit_) plat::postQuitMessage(0);
}

std::size_t CWinApp::WndCount() const { return windows_.size(); }

// ---- CWnd ----

CWnd::CWnd(plat::HMODULE instance) : m_hInstance(instance) {}

CWnd::~CWnd() {
  // Still listed (a window that was never destroyed): off the list now.
  if (filter_) CWnd::RemoveWndFromAppList();
  // The destructors of CFrameWnd, CView and CDialog have already zeroed m_hWnd, so this destroys
  // only windows that CWnd::Create made for classes without such a destructor.
  if (m_ownsWindow && m_hWnd) plat::destroyWindow(m_hWnd);
}

int CWnd::Create(const char* className, const char* title, std::uint32_t style, const plat::Rect& rect, CWnd* parent,
                 unsigned id) {
  if (m_hWnd) return 0;
  const plat::HWND h = plat::createControl(className ? className : "", title ? title : "", style, rect,
                                           hwndOf(parent), static_cast<int>(id));
  if (!h) return 0;
  m_hWnd = h;
  m_ownsWindow = true;
  OnCreate();
  AddWndToAppList();
  return 1;
}

int CWnd::PreTranslateMessage(plat::Msg&) { return 0; }
void CWnd::OnActivate(unsigned, CWnd*, int) {}
void CWnd::Show() { plat::showWindow(m_hWnd, plat::SW_SHOW); }
void CWnd::Hide() { plat::showWindow(m_hWnd, plat::SW_HIDE); }
int CWnd::OnCreate() { return 0; }
plat::LRESULT CWnd::ProcessMessage(std::uint32_t, plat::WPARAM, plat::LPARAM) { return 0; }

void CWnd::AddWndToAppList() {
  // The window counts under the application whose instance is m_hInstance, or under the program's
  // application when that is null or matches none.
  if (CWinApp* app = CWinApp::ForInstance(m_hInstance)) app->AddWnd(this);
  // PreTranslateMessage hears the thread's messages while the window is listed.
  if (!filter_) filter_ = plat::addMessageFilter([this](plat::Msg& m) { return PreTranslateMessage(m) != 0; });
}

void CWnd::RemoveWndFromAppList() {
  if (filter_) {
    plat::removeMessageFilter(filter_);
    filter_ = 0;
  }
  if (CWinApp* app = CWinApp::ForInstance(m_hInstance)) app->RemoveWnd(this);
}

bool CWnd::Attach(plat::HWND hwnd) {
  if (m_hWnd || !plat::isWindow(hwnd)) return false;
  m_hWnd = hwnd;
  m_ownsWindow = false;
  return true;
}

plat::HWND CWnd::Detach() {
  const plat::HWND h = m_hWnd;
  m_hWnd = 0;
  // Ownership goes too: after detaching a window it made, the object no longer destroys it, and
  // the caller holds the handle.
  m_ownsWindow = false;
  return h;
}

bool CWnd::CenterWindow() { return m_hWnd && plat::centerWindow(m_hWnd); }
bool CWnd::SetWindowTextA(const char* text) { return m_hWnd && plat::setWindowText(m_hWnd, text ? text : ""); }
bool CWnd::SetWindowTextA(plat::HWND control, const char* text) {
  return plat::setWindowText(control, text ? text : "");
}
plat::HWND CWnd::GetDlgItem(int id) const { return plat::getDlgItem(m_hWnd, id); }

plat::HMODULE CWnd::GetInstance() const {
  if (m_hInstance) return m_hInstance;
  const CWinApp* app = CWinApp::ForInstance(nullptr);
  return app ? app->GetInstanceHandle() : nullptr;
}

// ---- CDialog ----

CDialog::CDialog(plat::HMODULE resources, unsigned templateId, CWnd* parent)
    : CWnd(nullptr), resources_(resources), templateId_(templateId), parent_(parent) {}

CDialog::~CDialog() {
  // The window may outlive no part of the object: its procedure must not
  // reach the derived parts that are already gone.
  dying_ = true;
  if (m_ownsWindow && m_hWnd) {
    const plat::HWND h = m_hWnd;
    m_hWnd = 0;
    m_ownsWindow = false;
    plat::destroyWindow(h);
  }
}

plat::HMODULE CDialog::GetResources() const { return resources_ ? resources_ : GetInstance(); }

plat::LRESULT CDialog::dispatch(plat::HWND dlg, std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  // From the destructor on, every message gets 0 without reaching a virtual operation.
  if (dying_) return 0;
  switch (msg) {
    case plat::WM_INITDIALOG: {
      m_hWnd = dlg;
      AddWndToAppList();
      // Focus is read before and after OnInitDialog to tell whether it placed the focus itself.
      const plat::HWND focus = plat::getFocus();
      OnInitDialog();
      // Nonzero puts the focus on the first tab stop, unless OnInitDialog
      // placed it itself.
      return plat::getFocus() == focus ? 1 : 0;
    }
    case plat::WM_DESTROY:
      // The class's result is not used here: the dialog always leaves the list, which may post
      // WM_QUIT.
      ProcessMessage(msg, wParam, lParam);
      RemoveWndFromAppList();
      return 0;
    default: break;
  }
  if (const plat::LRESULT r = ProcessMessage(msg, wParam, lParam); r != 0) return r;
  if (msg == plat::WM_COMMAND && ((wParam >> 16) & 0xFFFF) == plat::BN_CLICKED) {
    switch (wParam & 0xFFFF) {
      case plat::IDOK: OnOK(); return 1;
      case plat::IDCANCEL: OnCancel(); return 1;
      default: return 0;
    }
  }
  if (msg == plat::WM_CLOSE) {
    OnCancel();
    return 1;
  }
  return 0;
}

plat::DialogProc CDialog::procedure() {
  return [this](plat::HWND dlg, std::uint32_t msg, plat::WPARAM wp, plat::LPARAM lp) {
    return dispatch(dlg, msg, wp, lp);
  };
}

int CDialog::Create(unsigned templateId, CWnd* parent) {
  if (m_hWnd) return 0;
  templateId_ = templateId;
  parent_ = parent;
  const plat::HWND h = plat::createDialog(GetResources(), templateId, hwndOf(parent), procedure());
  if (!h) return 0;
  m_hWnd = h;
  // A modeless dialog is owned. Its destructor destroys it with dying_ set, so dispatch skips
  // WM_DESTROY, and CWnd's destructor takes it off the list instead.
  m_ownsWindow = true;
  return 1;
}

int CDialog::DoModal() {
  if (m_hWnd) return -1;
  // The modal run destroys its own window before dialogBox returns; m_hWnd, set at WM_INITDIALOG,
  // is then cleared.
  m_ownsWindow = false;  // the modal run destroys it
  const plat::LRESULT r = plat::dialogBox(GetResources(), templateId_, hwndOf(parent_), procedure());
  m_hWnd = 0;
  return static_cast<int>(r);
}

void CDialog::EndDialog(int result) { plat::endDialog(m_hWnd, result); }
void CDialog::OnOK() { EndDialog(plat::IDOK); }
void CDialog::OnCancel() { EndDialog(plat::IDCANCEL); }
void CDialog::OnInitDialog() {}
