#pragma once
// CWinApp, CWnd and CDialog over the platform's window model (plat/ui.h):
// a CDialog is a model dialog whose procedure calls the object's virtual
// operations, so dialog code overrides handlers instead of writing
// procedures.
//
// The virtual operations keep the slot order the system's classes are
// compiled against (the tests check it); add none in between.
//
// ProcessMessage's result: nonzero means the derived class handled the
// message, and the library does nothing more with it (its value is the
// message's result). Zero hands it on: WM_COMMAND from button 1 or 2
// (BN_CLICKED, which Enter and Escape also send) calls OnOK or OnCancel,
// WM_CLOSE calls OnCancel, anything else gets the model's default.
//
// Threads: a window's object is used on the window's thread only.
#include <cstdint>
#include <vector>

#include "plat/message.h"
#include "plat/module.h"
#include "plat/ui.h"

class CWnd;

// One per library that shows dialogs: its instance handle says whose
// resources a dialog loads when it names none. It counts the library's open
// windows so that a program made only of dialogs ends (postQuitMessage(0))
// when its last one closes; a library shown inside another program sets the
// no-auto-exit flag, since that loop is not its to end.
class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  void SetInstanceHandle(plat::HMODULE instance);
  plat::HMODULE GetInstanceHandle() const;
  void SetNoAutoExit(int on);
  int GetNoAutoExit() const;

  // The application whose instance is `instance`; else the program's own
  // (the oldest alive: a plug-in's is made later, when the program uses
  // the plug-in); null when none. A plug-in's windows name its instance.
  static CWinApp* ForInstance(plat::HMODULE instance);

  void AddWnd(CWnd* wnd);
  void RemoveWnd(CWnd* wnd);
  std::size_t WndCount() const;

  // The program's main frame (zansfc/frame.h): its end ends the loop.
  CWnd* m_pMainWnd = nullptr;

 private:
  plat::HMODULE instance_ = nullptr;
  int noAutoExit_ = 0;
  std::vector<CWnd*> windows_;
};

class CWnd {
 public:
  // instance: the module whose resources the window uses (null: the
  // application's).
  explicit CWnd(plat::HMODULE instance = nullptr);
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // ---- Virtual operations, in slot order ----
  // Destroys a window it made; an attached window is left alone.
  virtual ~CWnd();
  // Makes a model window of the class as a child of parent (top-level when
  // null) and owns it. Nonzero on success.
  virtual int Create(const char* className, const char* title, std::uint32_t style, const plat::Rect& rect,
                     CWnd* parent, unsigned id);
  // Asked for each message of the thread while the window exists, before
  // it is dispatched; nonzero takes it. The base takes none.
  virtual int PreTranslateMessage(plat::Msg& msg);
  virtual void OnActivate(unsigned state, CWnd* other, int minimized);
  virtual void Show();
  virtual void Hide();
  virtual int OnCreate();
  virtual plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
  virtual void AddWndToAppList();
  virtual void RemoveWndFromAppList();

  // Wraps a window that someone else made (a caller's parent window) for
  // the while a dialog runs over it; nothing of the window changes, and
  // Detach hands it back. False when this object already has a window or
  // hwnd is no window.
  bool Attach(plat::HWND hwnd);
  plat::HWND Detach();

  // Centres the window over its parent, or the work area when it has none.
  bool CenterWindow();
  bool SetWindowTextA(const char* text);
  bool SetWindowTextA(plat::HWND control, const char* text);
  plat::HWND GetDlgItem(int id) const;
  plat::HWND GetSafeHwnd() const { return m_hWnd; }
  plat::HMODULE GetInstance() const;

  // The window handle; derived classes read it directly.
  plat::HWND m_hWnd = 0;

 protected:
  plat::HMODULE m_hInstance = nullptr;
  // Whether this object made m_hWnd (and so destroys it).
  bool m_ownsWindow = false;

 private:
  std::uint32_t filter_ = 0;
  friend class CDialog;
};

class CDialog : public CWnd {
 public:
  // resources: the module that holds the template (the language resource
  // library); null means the driver library, the application's instance.
  CDialog(plat::HMODULE resources, unsigned templateId, CWnd* parent);
  ~CDialog() override;

  using CWnd::Create;
  // ---- Virtual operations after CWnd's, in slot order ----
  // Makes the dialog modeless from template templateId of the resources
  // (it shows when the template says WS_VISIBLE). Nonzero on success.
  virtual int Create(unsigned templateId, CWnd* parent);
  // Runs the dialog modal over its parent; returns EndDialog's value, -1
  // when the template is missing, plat::kModalQuit when WM_QUIT ended it.
  virtual int DoModal();
  virtual void EndDialog(int result);
  // Button 1 and 2: end the dialog with IDOK and IDCANCEL.
  virtual void OnOK();
  virtual void OnCancel();
  // Runs once the dialog and its controls exist.
  virtual void OnInitDialog();

  unsigned GetTemplateId() const { return templateId_; }
  CWnd* GetParentWnd() const { return parent_; }
  plat::HMODULE GetResources() const;

 private:
  plat::DialogProc procedure();
  plat::LRESULT dispatch(plat::HWND dlg, std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam);

  plat::HMODULE resources_;
  unsigned templateId_;
  CWnd* parent_;
  bool dying_ = false;
};
