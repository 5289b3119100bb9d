/*
 * Keeps the connection list's icons in step with the core. OnCreate starts a 3-second timer, and
 * each tick runs Poll. Poll works through the shared flags skipPoll_, serviceRunning_, apiOpen_
 * and connected_: it shows the service connection while the service window exists, and otherwise
 * opens the client API when the core's window appears and closes it when the window goes. The
 * core's answers arrive as WM_API_EVENT and go to OnApiEvent, which marks icons and frees each
 * event. Exit, close and destroy all pass through closing(), which releases the view's item
 * objects and the timer.
 */
#include "mainframe.h"

#include <algorithm>
#include <string>

#include "aboutdlg.h"
#include "commands.h"
#include "menurules.h"
#include "plat/message.h"
#include "plat/types.h"
#include "plat/ui_menu.h"
#include "plat/winconst.h"
#include "renamedlg.h"
#include "view.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"
#include "zanapi/readers.h"

namespace {

using namespace zangui;

// Preferred frame size in pixels; PreCreateWindow shrinks it to the work area.
constexpr int kFrameWidth = 600;
constexpr int kFrameHeight = 250;

std::string narrow(const std::u16string& s) { return plat::utf16ToUtf8(s); }

}  // namespace

CguiMain::CguiMain() = default;

CguiMain::~CguiMain() = default;

int CguiMain::PreCreateWindow(CREATESTRUCT& cs) {
  // Centred on the work area, no larger than it.
  const plat::Rect area = plat::workArea();
  // With a work area whose right edge is 1024, cx stays 600 and x is (1024 - 600) / 2 = 212; with
  // a right edge of 500, cx becomes 500 and x becomes 0.
  cs.cx = std::min(kFrameWidth, area.right);
  cs.cy = std::min(kFrameHeight, area.bottom);
  cs.x = (area.right - cs.cx) / 2;
  cs.y = (area.bottom - cs.cy) / 2;
  return CFrameWnd::PreCreateWindow(cs);
}

int CguiMain::OnCreate() {
  if (CFrameWnd::OnCreate() == -1) return -1;
  // timerId_ stays 0 when the timer cannot be set, so the frame never polls and closing() has no
  // timer to kill.
  if (plat::setWindowTimer(m_hWnd, kPollTimer, kPollIntervalMs, nullptr)) timerId_ = kPollTimer;
  return 0;
}

void CguiMain::MarkServiceConnection(CZanguiView* view) {
  // Only a change of view does anything. On a missing ServiceConnection the key is written empty
  // and nothing is marked; the running state comes with the next Poll.
  if (view == view_) return;
  view_ = view;
  const auto service = ReadServiceConnection();
  if (!service) {
    WriteServiceConnection("");
  } else if (view_) {
    view_->MarkServiceIdle(*service);
  }
}

void CguiMain::Poll() {
  const ClientApi& api = hooks().api;
  // eMsg_Shutdown sets this flag, so the first tick after it does nothing except clear it.
  if (skipPoll_) {
    skipPoll_ = false;
    return;
  }
  // While the service window exists the client API is left alone, and every tick marks the service
  // connection as running.
  if (ServiceWindowExists()) {
    if (const auto service = ReadServiceConnection(); service && view_) view_->MarkServiceRunning(*service);
    serviceRunning_ = 1;
    return;
  }
  // The first tick after the service window goes marks it idle again and returns, so the API is
  // looked at only from the next tick on.
  if (serviceRunning_ == 1) {
    if (const auto service = ReadServiceConnection(); service && view_) view_->MarkServiceIdle(*service);
    serviceRunning_ = 0;
    return;
  }
  if (apiOpen_) {
    // Each tick asks for the connection state; the answer comes back later as eMsg_ConnectionInfo.
    if (CoreWindowExists()) {
      api.getConnectionInfo();
      return;
    }
    // The core went away without saying so: its events are over.
    api.closeApi();
    apiOpen_ = false;
    connected_ = false;
    if (view_) view_->ResetIcons();
    return;
  }
  if (CoreWindowExists()) {
    const std::uint32_t version = kZanApiVersion;
    // On failure apiOpen_ stays false, so the next tick tries again.
    if (api.openApi(m_hWnd, &version) == eOK) {
      apiOpen_ = true;
      api.getConnectionInfo();
    }
  }
}

void CguiMain::OnApiEvent(ApiEvent* event) {
  // A null event returns before freeing; every other event, handled or not, is freed at the end.
  if (!event) return;
  const ClientApi& api = hooks().api;
  switch (event->code) {
    case eMsg_ConnectionInfo:
      // Only the logged-on state marks a connection; other states leave the icons as they are.
      if (zanapi::readState(event) == zanapi::kStateLoggedOn) {
        if (view_) view_->MarkConnected(narrow(zanapi::connectionName(event)));
        connected_ = true;
      }
      break;
    case eMsg_Logon:
      // A failed logon names the connection too: only the core's answer to
      // the next question tells whether one is up.
      if (event->result == kLogonDone || event->result == kLogonAlready) {
        if (view_) view_->MarkConnected(narrow(zanapi::connectionName(event)));
        connected_ = true;
      } else {
        api.getConnectionInfo();
      }
      break;
    case eMsg_Logoff:
      // All icons are reset and the core is asked again, so a connection still up is marked again
      // when the answer arrives.
      if (view_) view_->ResetIcons();
      api.getConnectionInfo();
      connected_ = false;
      break;
    case eMsg_PacketReceived:
    case eMsg_PacketTransmitted:
      // Packet events clear the skip flag only when no connection is known to be up.
      if (!connected_) skipPoll_ = false;
      break;
    case eMsg_Shutdown:
      api.closeApi();
      apiOpen_ = false;
      connected_ = false;
      skipPoll_ = true;
      if (view_) view_->ResetIcons();
      break;
    default:
      break;
  }
  api.freeEventMemory(event);
}

// Can run more than once (exit, then destroy); zeroing timerId_ keeps the timer from being killed
// twice.
void CguiMain::closing() {
  if (view_) view_->DeleteItemObjects();
  if (timerId_) plat::killWindowTimer(m_hWnd, timerId_);
  timerId_ = 0;
}

plat::LRESULT CguiMain::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (message) {
    case plat::WM_TIMER:
      Poll();
      return 0;
    case WM_API_EVENT:
      OnApiEvent(reinterpret_cast<ApiEvent*>(lParam));
      return 0;
    // A pop-up is recognised by its first item's command id.
    case plat::WM_INITMENUPOPUP: {
      const auto popup = static_cast<plat::HMENU>(wParam);
      const std::uint32_t first = plat::getMenuItemID(popup, 0);
      // The context menu starts with the same command but was prepared by
      // its own rules.
      if (view_ && first == ID_CONNECT && !view_->IsContextMenu(popup)) view_->EnableConnectionCommands(popup);
      if (view_ && first == ID_VIEW_LARGE) view_->CheckViewMode(popup);
      return 1;
    }
    case plat::WM_COMMAND:
      // A non-zero lParam is a control's notification; only menu and accelerator commands are
      // handled here.
      if (lParam != 0) return 0;
      switch (static_cast<std::uint32_t>(wParam & 0xFFFF)) {
        case ID_EXIT:
          closing();
          // The exit command does the cleanup itself and hands WM_CLOSE straight to the default
          // frame procedure.
          plat::defFrameProc(m_hWnd, plat::WM_CLOSE, 0, 0);
          return 1;
        case ID_TRACE: {
          // An empty path means the trace program is not in the install folder, and nothing is
          // started.
          const std::string program = InstallFilePath("zantrace.exe");
          if (!program.empty()) hooks().startProgram({program}, nullptr);
          return 1;
        }
        case ID_HELP:
          ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTENTS, kHelpContents);
          return 1;
        case ID_APP_ABOUT: {
          CAboutDlg about(this);
          about.DoModal();
          return 1;
        }
        default:
          return 0;
      }
    case plat::WM_HELP:
      ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTENTS, kHelpContents);
      return 1;
    case plat::WM_CLOSE:
      closing();
      return 0;
    case plat::WM_SIZE:
      // The default procedure runs first, so the view arranges its icons in the new size.
      plat::defFrameProc(m_hWnd, message, wParam, lParam);
      if (view_) view_->ArrangeIcons();
      return 1;
    case plat::WM_DESTROY:
      closing();
      // closeApi is called only when the hook is set.
      if (hooks().api.closeApi) hooks().api.closeApi();
      apiOpen_ = false;
      return 0;
    default:
      return 0;
  }
}
