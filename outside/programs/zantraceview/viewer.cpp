/*
 * Builds the viewer's dialog from an in-memory template holding one read-only multiline edit, and
 * keeps that edit in step with the log. The constructor shows what the follower already has and
 * starts a window timer, each WM_TIMER tick polls the follower again, and a close or cancel stops
 * the timer, destroys the window and ends the message loop. The text on screen is held in shown_
 * and trimmed to the newest kKeepBytes.
 */
#include "viewer.h"

#include "plat/message.h"
#include "plat/resource.h"
#include "plat/winconst.h"

namespace zantraceview {
namespace {

constexpr std::uintptr_t kTimerId = 1;
constexpr int kWidth = 400;
constexpr int kHeight = 240;

plat::DialogTemplate viewerTemplate(const std::string& path) {
  plat::DialogTemplate t;
  t.cx = kWidth;
  t.cy = kHeight;
  t.style = plat::WS_POPUP | plat::WS_CAPTION | plat::WS_SYSMENU | plat::WS_MINIMIZEBOX | plat::DS_SETFONT;
  t.caption = "Trace log - " + path;
  plat::DialogControl text;
  text.id = IDC_TRACE_TEXT;
  text.className = "EDIT";
  text.x = 4;
  text.y = 4;
  text.cx = kWidth - 8;
  text.cy = kHeight - 8;
  text.style = plat::ES_MULTILINE | plat::ES_READONLY | plat::WS_VSCROLL | plat::WS_BORDER | plat::WS_TABSTOP;
  t.controls.push_back(text);
  return t;
}

}  // namespace

TraceViewer::TraceViewer(const std::string& logPath, std::uint32_t pollMs) : follower_(logPath) {
  hwnd_ = plat::createDialogIndirect(
      viewerTemplate(logPath), 0,
      [this](plat::HWND dlg, std::uint32_t msg, plat::WPARAM w, plat::LPARAM l) { return proc(dlg, msg, w, l); });
  if (hwnd_ == 0) return;
  refresh();
  plat::setWindowTimer(hwnd_, kTimerId, pollMs, nullptr);
  plat::showWindow(hwnd_, plat::SW_SHOW);
}

TraceViewer::~TraceViewer() {
  if (hwnd_ != 0) {
    plat::killWindowTimer(hwnd_, kTimerId);
    plat::destroyWindow(hwnd_);
  }
}

std::string TraceViewer::text() const { return shown_; }

void TraceViewer::refresh() {
  if (hwnd_ == 0) return;
  LogFollower::Update u = follower_.poll();
  // With no restart and no new text the edit is left untouched, so an idle log causes no redraw or
  // caret jump.
  if (!u.restarted && u.text.empty()) return;
  if (u.restarted) shown_.clear();
  shown_ += u.text;
  // Only the newest part is kept, cut at a line's start.
  if (shown_.size() > kKeepBytes) {
    // Example: with kKeepBytes 262144 and shown_ at 262244 bytes the search starts at 100, and
    // everything up to and including the first newline from there is erased; with no newline left,
    // exactly the 100 excess bytes go.
    std::size_t cut = shown_.find('\n', shown_.size() - kKeepBytes);
    shown_.erase(0, cut == std::string::npos ? shown_.size() - kKeepBytes : cut + 1);
  }
  const plat::HWND edit = plat::getDlgItem(hwnd_, IDC_TRACE_TEXT);
  plat::setWindowText(edit, shown_);
  // The newest line in sight.
  plat::sendMessage(edit, plat::EM_SETSEL, shown_.size(), shown_.size());
}

plat::LRESULT TraceViewer::proc(plat::HWND dlg, std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM) {
  switch (msg) {
    case plat::WM_TIMER:
      if (wParam == kTimerId) refresh();
      return 1;
    case plat::WM_CLOSE:
    case plat::WM_COMMAND:
      // Only the low word of wParam carries the command id; any command other than IDCANCEL
      // returns 0 and leaves the dialog open.
      if (msg == plat::WM_COMMAND && (wParam & 0xFFFF) != plat::IDCANCEL) return 0;
      plat::killWindowTimer(dlg, kTimerId);
      plat::destroyWindow(dlg);
      // Clearing hwnd_ keeps the destructor from killing the timer and destroying the window a
      // second time.
      if (dlg == hwnd_) hwnd_ = 0;
      plat::postQuitMessage(0);
      return 1;
    default:
      return 0;
  }
}

}  // namespace zantraceview
