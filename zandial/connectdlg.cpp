/*
 * Runs the dialog for one connection attempt. A worker thread first opens the API and later the
 * interface, and it reports back by posting kWorkerDone, so workerDone always runs on the dialog's
 * thread. The core's events arrive as WM_API_EVENT messages; onEvent acts on them only after Heeds
 * accepts them for the current attempt state, and that state changes only through enter. A refused
 * logon opens a modal sub-dialog for a password, a new password, an authentication or a
 * certificate, and each one is listed in open_ so that finish and EndDialog can close it. Timers
 * drive the three-picture animation, signal polling, the redial countdown and closing once the
 * attempt is over.
 */
#include "connectdlg.h"

#include <cstdlib>
#include <cstring>

#include "certanswer.h"
#include "certlogondlg.h"
#include "cmdline.h"
#include "dlgitem.h"
#include "logonrules.h"
#include "passworddlg.h"
#include "plat/message.h"
#include "plat/types.h"
#include "plat/ui.h"
#include "plat/ui_answer.h"
#include "plat/ui_frame.h"
#include "plat/winconst.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"
#include "zanapi/readers.h"

namespace zandial {
namespace {

// Section in which openInterface records the connection being dialled as CurrentConnection.
constexpr char kConnectProductSection[] = "ZANDOR";
// The longest interface section name the connection names.
constexpr std::uint32_t kInterfaceNameMax = 64;
// Type values handed to popup_; the default popup forwards them to ZanPopupMessage.
constexpr int kPopupError = 3;
constexpr int kPopupInformation = 1;
// Authentication of 2: the gateway takes the stored account id and
// password without asking.
constexpr std::uint32_t kAuthStoredValues = 2;
// Handed to drawTransparent as the bitmap colour that is not painted.
constexpr plat::COLORREF kPictureBackground = 0xC0C0C0;
// Frame style passed to drawFrame3d for every line control.
constexpr std::uint32_t kLineStyle = 0x69;
const char kBlank[] = " ";

// Pairs an API result with the message code that showEventText formats for it.
struct Result {
  std::int32_t result;
  std::uint32_t code;
};
// ResultToMessageCode searches this table; a result that is not listed maps to 0.
constexpr Result kResultCodes[] = {
    {13, 0xC0020015}, {14, 0xC0020017}, {15, 0xC0020013}, {17, 0xC0020109}, {18, 0xC002010A}, {19, 0xC002010B},
    {20, 0xC0020014}, {21, 0xC002010C}, {22, 0xC002010D}, {23, 0xC0020019}, {24, 0xC002010F}, {25, 0xC0020110},
    {26, 0xC0020320}, {27, 0xC0020338}, {28, 0xC0020339}, {32, 0xC002001D}, {33, 0xC002001E}};

// Gives the text set on a picture control for a bitmap id, or an empty string for an unknown id;
// drawPicture reads the id from GWL_USERDATA, not from this text.
const char* bitmapName(unsigned id) {
  switch (id) {
    case IDB_LOCAL:
      return "LOCAL";
    case IDB_NETWORK:
      return "NETWORK";
    case IDB_GATEWAY:
      return "GATEWAY";
    case IDB_LOCAL1:
      return "LOCAL1";
    case IDB_LOCAL2:
      return "LOCAL2";
    case IDB_LOCAL3:
      return "LOCAL3";
    case IDB_NETWORK1:
      return "NETWORK1";
    case IDB_NETWORK3:
      return "NETWORK3";
    case IDB_GATEWAY1:
      return "GATEWAY1";
    case IDB_GATEWAY2:
      return "GATEWAY2";
    default:
      return "";
  }
}

// Converts UTF-8 settings to the UTF-16 strings that the API calls take.
std::u16string wide(const std::string& s) { return plat::utf8ToUtf16(s); }

// Fills the first "%d" of a resource format with the value; any other
// text of the format stays as it is, so a translation cannot make it
// read arguments that are not there.
std::string fillNumber(const std::string& format, std::int32_t value) {
  // Only the first "%d" is replaced: "Signal %d dBm" with -70 gives "Signal -70 dBm", and a format
  // with no "%d" comes back unchanged.
  const auto at = format.find("%d");
  if (at == std::string::npos) return format;
  return format.substr(0, at) + std::to_string(value) + format.substr(at + 2);
}

void wipe(std::u16string& s) {
  // Writes go through a volatile pointer so they are not optimised away; clear() alone would leave
  // the characters in the buffer.
  volatile char16_t* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// The connection's number key; 0 when missing.
std::uint32_t connectionNumber(const std::string& connection, const char16_t* key) {
  // Reads from the connection's own section; a key that fails to read and a stored 0 both give 0.
  ZANConfig config;
  config.SetSection(connection.c_str());
  std::uint32_t value = 0;
  if (config.GetValue(key, value) != ZANCFG_OK) return 0;
  return value;
}

}  // namespace

// Linear search in which the first match wins.
std::uint32_t ResultToMessageCode(std::int32_t result) {
  for (const auto& r : kResultCodes)
    if (r.result == result) return r.code;
  return 0;
}

// The logon password is zeroed before the setup is destroyed.
ConnectSetup::~ConnectSetup() { WipeString(logon.password); }

// The connection name is converted to UTF-16 once here, and every Logon call passes name_.
CConnectDlg::CConnectDlg(CWnd* parent, ConnectSetup& setup, DialerValues& run, int& exitCode, ConnectApi& api,
                         Popup popup)
    : CDialog(GetResourceHandle(), IDD_CONNECT, parent),
      setup_(setup),
      run_(run),
      exitCode_(exitCode),
      api_(api),
      popup_(std::move(popup)),
      name_(wide(setup.connection)),
      closeWhenDone_(setup.closeWhenDone) {
  // With an empty popup a default is installed, so the rest of the code calls popup_ without
  // checking it.
  if (!popup_) popup_ = [](const std::string& text, int type) { ZanPopupMessage(text.c_str(), type); };
}

CConnectDlg::~CConnectDlg() {
  // The worker's last API call has a time-out of its own.
  worker_.reset();
  // A worker that registered after the dialog ended leaves nothing open.
  api_.CloseApi();
  // The dialog owns every bitmap in the cache, because bitmap() is the only place that loads them.
  for (auto& [id, b] : bitmaps_) plat::DeleteObject(b);
  WipeString(newPassword_);
}

// Looks up the cache by id and loads the bitmap on a miss. A failed load returns 0 and is not
// cached, so the next call tries again.
plat::HBITMAP CConnectDlg::bitmap(unsigned id) {
  for (const auto& [known, b] : bitmaps_)
    if (known == id) return b;
  const plat::HBITMAP b = plat::LoadBitmap(GetResourceHandle(), id);
  if (b != 0) bitmaps_.emplace_back(id, b);
  return b;
}

void CConnectDlg::OnInitDialog() {
  if (setup_.bigIcon != 0) plat::sendMessage(m_hWnd, plat::WM_SETICON, plat::ICON_BIG, setup_.bigIcon);
  if (setup_.smallIcon != 0) plat::sendMessage(m_hWnd, plat::WM_SETICON, plat::ICON_SMALL, setup_.smallIcon);
  CenterWindow();
  plat::setWindowText(m_hWnd, setup_.title);
  plat::BITMAP size;
  // When IDB_LOCAL's size cannot be read, the pictures and lines keep their places from the
  // template.
  if (plat::GetObject(bitmap(IDB_LOCAL), &size)) {
    const int width = plat::getClientRect(m_hWnd).width();
    // The three bitmaps are centred side by side: with a client width of 300 and a bitmap width of
    // 64, x is (300 - 192) / 2 = 54, then 118, then 182.
    int x = (width - 3 * size.bmWidth) / 2;
    const struct {
      int picture;
      int line;
      unsigned bitmap;
    } parts[] = {{IDC_PICTURE_LOCAL, IDC_LINE_LOCAL, IDB_LOCAL},
                 {IDC_PICTURE_NETWORK, IDC_LINE_NETWORK, IDB_NETWORK},
                 {IDC_PICTURE_GATEWAY, IDC_LINE_GATEWAY, IDB_GATEWAY}};
    for (const auto& p : parts) {
      const plat::HWND picture = GetDlgItem(p.picture);
      const plat::HWND line = GetDlgItem(p.line);
      const plat::Rect pr = plat::getWindowRect(picture);
      const plat::Rect top = plat::getClientRect(m_hWnd);
      // Client coordinates of the template's places.
      const plat::Rect origin = plat::clientToScreen(m_hWnd, top);
      // Each control keeps its top from the template; subtracting the screen position of the
      // client area turns its screen rectangle into client coordinates.
      const int pictureTop = pr.top - origin.top;
      plat::moveWindow(picture, {x, pictureTop, x + size.bmWidth, pictureTop + size.bmHeight});
      const plat::Rect lr = plat::getWindowRect(line);
      const int lineTop = lr.top - origin.top;
      // The line takes the picture's width and x and keeps its own height plus one pixel.
      plat::moveWindow(line, {x, lineTop, x + size.bmWidth, lineTop + lr.height() + 1});
      setPicture(p.picture, p.bitmap);
      x += size.bmWidth;
    }
  }
  // The animation starts before the API is open; the first tick, in kAnimStart, also sets the
  // starting status.
  plat::setWindowTimer(m_hWnd, kAnimationTimer, kAnimationMs, nullptr);
  animation_ = kAnimStart;
  plat::showWindow(m_hWnd, plat::SW_SHOW);
  // The attempt must be in kStarting before the OpenApi worker runs, because Heeds accepts the
  // ConnectionInfo reply only in that state.
  enter(Attempt::kStarting);
  startWorker(kOpenApi);
}

void CConnectDlg::enter(Attempt next) {
  // Which event may move the attempt from where to where is decided in
  // onEvent and workerDone; this is where the move happens.
  state_ = next;
}

void CConnectDlg::startWorker(WorkerMode mode) {
  // Resetting the old thread before starting the next means only one worker ever exists.
  worker_.reset();  // the last one posted its outcome already
  const plat::HWND dialog = m_hWnd;
  ConnectApi* api = &api_;
  if (mode == kOpenApi) {
    // The thread captures only the API pointer and the window handle, and its result comes back by
    // postMessage rather than by touching the dialog.
    worker_ = plat::Thread::start([api, dialog]() -> std::uint32_t {
      const eRC rc = api->OpenApi(dialog);
      // The return of GetConnectionInfo is ignored; its answer comes later as an
      // eMsg_ConnectionInfo event.
      if (rc == eOK) api->GetConnectionInfo();
      // rc passes through uint32 so a negative code keeps its 32 bits; ProcessMessage turns it
      // back into a signed value.
      plat::postMessage(dialog, kWorkerDone, kOpenApi, static_cast<plat::LPARAM>(static_cast<std::uint32_t>(rc)));
      return 0;
    });
  } else {
    // The preferred interface is read on the dialog thread before the worker starts. The buffer
    // has room for the terminator, and a failed read leaves an empty name.
    ZANConfig config;
    config.SetSection(setup_.connection.c_str());
    char16_t section[kInterfaceNameMax + 1] = {};
    std::uint32_t size = kInterfaceNameMax + 1;
    if (config.GetString(u"PreferredInterface", section, size) != ZANCFG_OK) section[0] = 0;
    std::u16string name(section);
    std::u16string dial = wide(setup_.dialOverride);
    // An empty dial override passes nullptr rather than an empty string.
    const bool withDial = !dial.empty();
    worker_ = plat::Thread::start([api, dialog, name, dial, withDial]() -> std::uint32_t {
      std::uint32_t handle = 0;
      const eRC rc = api->OpenInterface(name.c_str(), withDial ? dial.c_str() : nullptr, &handle);
      // The result goes in the low 32 bits and the handle in the high 32 bits: rc 0 with handle 5
      // gives 0x0000000500000000.
      const auto packed =
          static_cast<std::uint64_t>(static_cast<std::uint32_t>(rc)) | (static_cast<std::uint64_t>(handle) << 32);
      plat::postMessage(dialog, kWorkerDone, kOpenInterface, static_cast<plat::LPARAM>(packed));
      return 0;
    });
  }
  // If the thread cannot start, the outcome is reported at once as eErrFailed with handle 0.
  if (!worker_) workerDone(mode, eErrFailed, 0);
}

void CConnectDlg::openInterface() {
  CTrace dialer("Dialer");
  dialer.TraceDebug(ZAN_LOCATION, "starting connection sequence");
  setStatus(IDS_STARTING);
  setInfo(kBlank);
  {
    ZANConfig config;
    config.SetSection(kConnectProductSection);
    // CurrentConnection is written before the interface is opened.
    config.SetString(u"CurrentConnection", name_.c_str());
  }
  startWorker(kOpenInterface);
}

void CConnectDlg::workerDone(WorkerMode mode, eRC rc, std::uint32_t handle) {
  if (mode == kOpenApi) {
    // When OpenApi succeeds, nothing more happens here; the ConnectionInfo event carries the
    // attempt on.
    if (rc == eOK) return;
    popupString(IDS_API_FAILED);
    exitCode_ = kExitApiFailed;
    finish(Attempt::kFailed);
    return;
  }
  // A result that arrives after the attempt has finished is dropped.
  if (Finished()) return;
  handle_ = handle;
  if (rc == eErrAlreadyConnected) {
    // showLoggingOn sets animation_ to kAnimGateway, so the current phase is saved and restored.
    const int animation = animation_;
    showLoggingOn();
    animation_ = animation;
    setLine(IDC_LINE_GATEWAY, kLineReached);
    setStatus(IDS_LOGGING_ON);
    api_.GetNetworkCapabilities(handle_);
    logon();
  } else if (rc == eOK) {
    // On success, the logon waits for the eMsg_OpenInterface event; the signal format is read now
    // for onSignal.
    api_.GetNetworkCapabilities(handle_);
    signalFormat_ = CResString(IDS_SIGNAL_FORMAT).str();
  } else {
    popupString(IDS_INTERFACE_FAILED);
    exitCode_ = kExitApiFailed;
    finish(Attempt::kFailed);
  }
}

void CConnectDlg::logon() {
  if (Finished()) return;
  // The return value is ignored, because the eMsg_Logon event reports the outcome. The temporary
  // UTF-16 strings live until the end of the statement, so the pointers stay valid during the
  // call.
  api_.Logon(name_.c_str(), wide(setup_.logon.accountId).c_str(), wide(setup_.logon.password).c_str(),
             wide(setup_.logon.orgUnit).c_str());
}

plat::LRESULT CConnectDlg::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (message) {
    case kWorkerDone: {
      const auto packed = static_cast<std::uint64_t>(lParam);
      // Undoes the packing in startWorker: the low half becomes a signed eRC and the high half the
      // handle.
      workerDone(static_cast<WorkerMode>(wParam), static_cast<eRC>(static_cast<std::int32_t>(packed & 0xFFFFFFFFu)),
                 static_cast<std::uint32_t>(packed >> 32));
      return 1;
    }
    case WM_API_EVENT: {
      // The event is freed right after onEvent, so no handler may keep a pointer into it.
      auto* e = reinterpret_cast<ApiEvent*>(lParam);
      if (e == nullptr) return 1;
      onEvent(*e);
      api_.FreeEventMemory(e);
      return 1;
    }
    case plat::WM_TIMER:
      if (wParam == kAnimationTimer) {
        onAnimationTick();
      } else if (wParam == kClosingTimer) {
        // The closing, signal and redial timers each fire once; they are killed here and set again
        // by their handlers when needed.
        plat::killWindowTimer(m_hWnd, kClosingTimer);
        OnOK();
      } else if (wParam == kSignalTimer) {
        plat::killWindowTimer(m_hWnd, kSignalTimer);
        api_.GetSignalStrength(handle_);
      } else if (wParam == kRedialTimer) {
        plat::killWindowTimer(m_hWnd, kRedialTimer);
        onRedialTick();
      }
      return 1;
    case plat::WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const plat::DRAWITEMSTRUCT*>(lParam);
      if (dis == nullptr) return 0;
      // These checks assume the picture IDs and the line IDs each form one contiguous range.
      if (dis->CtlID >= IDC_PICTURE_LOCAL && dis->CtlID <= IDC_PICTURE_GATEWAY) {
        drawPicture(*dis);
        return 1;
      }
      if (dis->CtlID >= IDC_LINE_LOCAL && dis->CtlID <= IDC_LINE_GATEWAY) {
        drawLine(*dis);
        return 1;
      }
      return 0;
    }
    case plat::WM_COMMAND:
      // The high word is the notification code and the low word the control id.
      if ((wParam >> 16) == plat::BN_CLICKED && (wParam & 0xFFFF) == IDC_REDIAL_NOW) {
        stopCountdown();
        setInfo("");
        api_.SendRedialMessage(handle_);
        return 1;
      }
      break;
    default:
      break;
  }
  return CDialog::ProcessMessage(message, wParam, lParam);
}

// Filters events by attempt state. For example, a SignalStrength event is dropped once the attempt
// is kConnected, and Logon and Logoff events always get through.
bool CConnectDlg::Heeds(Attempt state, std::uint32_t code) {
  const bool ended = state == Attempt::kConnected || state == Attempt::kFailed;
  switch (code) {
    case eMsg_ConnectionInfo:
      // Only the answer to the question the start asked counts.
      return state == Attempt::kStarting;
    case eMsg_AdapterInitialized:
    case eMsg_OpenInterface:
    case eMsg_NetworkCapabilities:
    case eMsg_RadiusAuthentication:
    case eMsg_ChangePassword:
    case eMsg_RedialAttempt:
    case eMsg_SignalStrength:
      // Once connected, the progress of the connection is over.
      return state != Attempt::kConnected;
    case eMsg_Logon:
    case eMsg_Logoff:
      return true;
    case eMsg_Shutdown:
      // The answer to the shutdown an ended attempt asked for itself: the
      // attempt's own result stands.
      return !ended;
    default:
      return false;
  }
}

void CConnectDlg::onEvent(const ApiEvent& e) {
  if (!Heeds(state_, e.code)) return;
  switch (e.code) {
    case eMsg_AdapterInitialized:
      // A failed adapter start is ignored here; the failure reaches the user through the
      // OpenInterface result.
      if (e.result != eOK) return;
      showNetworkReached();
      if (signalAvailable_) {
        setInfo(CResString(IDS_SIGNAL_UNKNOWN).str());
        api_.GetSignalStrength(handle_);
      }
      return;
    case eMsg_ConnectionInfo: {
      const auto state = zanapi::readState(&e);
      // A missing state or nothing open lets the attempt go on. Anything else counts as connected
      // already, so every picture and line is drawn as reached and the attempt ends.
      if (!state || *state == zanapi::kStateNothingOpen) {
        enter(Attempt::kConnecting);
        openInterface();
        return;
      }
      setStatus(IDS_ALREADY_CONNECTED);
      setPicture(IDC_PICTURE_LOCAL, IDB_LOCAL3);
      setPicture(IDC_PICTURE_NETWORK, IDB_NETWORK3);
      setPicture(IDC_PICTURE_GATEWAY, IDB_GATEWAY2);
      setLine(IDC_LINE_LOCAL, kLineReached);
      setLine(IDC_LINE_NETWORK, kLineReached);
      setLine(IDC_LINE_GATEWAY, kLineReached);
      animation_ = kAnimGateway;
      exitCode_ = kExitConnected;
      finish(Attempt::kConnected);
      return;
    }
    case eMsg_OpenInterface:
      if (e.result == eOK) {
        showLoggingOn();
        logon();
      } else {
        popupString(IDS_INTERFACE_FAILED);
        setStatus(IDS_NETWORK_FAILED);
        exitCode_ = kExitApiFailed;
        finish(Attempt::kFailed);
      }
      return;
    case eMsg_NetworkCapabilities:
      // Signal polling starts only when the capabilities report that signal strength can be read.
      signalAvailable_ = zanapi::signalStrengthAvailable(&e);
      if (signalAvailable_) api_.GetSignalStrength(handle_);
      return;
    case eMsg_Logon:
      switch (e.result) {
        case eOK:
          loggedOn();
          return;
        case eErrForcePasswordChange:
          setStatus(IDS_CHANGE_PASSWORD);
          askNewPassword();
          return;
        case eErrBadState:
          // The core has this user logged on already.
          setStatus(IDS_CONNECTED);
          popup_(CResString(IDS_ALREADY_CONNECTED).str(), kPopupInformation);
          exitCode_ = kExitConnected;
          finish(Attempt::kConnected);
          return;
        case eErrPassword:
          askPassword(true);
          return;
        case eErrForceRadiusAuthentication:
          // When the connection's Authentication key is kAuthStoredValues, the stored account id
          // and password are sent without a dialog; any other value asks the user with no prompt.
          if (connectionNumber(setup_.connection, u"Authentication") == kAuthStoredValues) {
            if (!Finished())
              api_.Authenticate(wide(setup_.logon.accountId).c_str(), wide(setup_.logon.password).c_str());
          } else {
            askAuthentication({});
          }
          return;
        default:
          refused(e.result, true);
          return;
      }
    case eMsg_RadiusAuthentication:
      if (e.result == eOK) {
        loggedOn();
      } else if (e.result == eErrForcePasswordChange) {
        setStatus(IDS_CHANGE_PASSWORD);
        askNewPassword();
      } else if (e.result == eErrRadiusAuthenticationChallenge) {
        challenged(e);
      } else {
        // Room for 256 characters and the terminator; copyAnsiText receives the full size of the
        // buffer.
        char prompt[257] = {};
        zanapi::copyAnsiText(&e, prompt, sizeof prompt);
        askAuthentication(prompt);
      }
      return;
    case eMsg_ChangePassword:
      if (e.result == eOK || e.result == eErrForceRadiusAuthentication ||
          e.result == eErrRadiusAuthenticationChallenge) {
        // The change was taken: the new password is the one to use now.
        WipeString(setup_.logon.password);
        setup_.logon.password = newPassword_;
      }
      if (e.result == eOK) {
        // saveRule(true) stores the new password when either the run option or the connection's
        // SavePassword key asks for it.
        if (saveRule(true)) {
          ZANConfig config;
          StorePassword(config, setup_.connection, newPassword_);
        }
        loggedOn();
      } else if (e.result == eErrForceRadiusAuthentication) {
        if (connectionNumber(setup_.connection, u"Authentication") == kAuthStoredValues) {
          if (!Finished()) api_.Authenticate(wide(setup_.logon.accountId).c_str(), wide(setup_.logon.password).c_str());
        } else {
          char prompt[257] = {};
          zanapi::copyAnsiText(&e, prompt, sizeof prompt);
          askAuthentication(prompt);
        }
      } else if (e.result == eErrRadiusAuthenticationChallenge) {
        challenged(e);
      } else {
        popupString(IDS_PASSWORD_NOT_CHANGED);
        // When the change is refused, the user is asked for another new password.
        askNewPassword();
      }
      return;
    case eMsg_Logoff:
      // A logoff for a bad password reopens the window, cancels any pending close and asks for the
      // password again; askPassword(false) then leaves the exit code as it is.
      if (e.result == eErrPassword) {
        // Logged off for the password: the logon runs again, whatever
        // became of the attempt.
        plat::showWindow(m_hWnd, plat::SW_RESTORE);
        plat::showWindow(m_hWnd, plat::SW_SHOW);
        enter(Attempt::kConnecting);
        closeWhenDone_ = false;
        plat::killWindowTimer(m_hWnd, kClosingTimer);
        plat::setWindowTimer(m_hWnd, kAnimationTimer, kAnimationMs, nullptr);
        showLoggingOn();
        askPassword(false);
        return;
      }
      // Any other logoff ends the dialog with kConnectLoggedOff and still runs the shutdown
      // handling below.
      if (e.result == eOK) run_.exitWhenDone = true;
      EndDialog(kConnectLoggedOff);
      [[fallthrough]];
    case eMsg_Shutdown:
      closeWhenDone_ = false;
      plat::killWindowTimer(m_hWnd, kClosingTimer);
      setStatus(IDS_NOT_CONNECTED);
      setInfo(kBlank);
      exitCode_ = kExitShutdown;
      // The client library's word for a core that ended without one.
      if (e.code == eMsg_Shutdown && e.result == eErrCoreNotStarted) popupString(IDS_API_FAILED);
      finish(Attempt::kFailed);
      return;
    case eMsg_RedialAttempt:
      onRedial(e);
      return;
    case eMsg_SignalStrength:
      onSignal(e);
      return;
    default:
      return;
  }
}

void CConnectDlg::loggedOn() {
  // The window is minimised and then hidden, so finish sees it invisible and, with closeWhenDone_
  // set, closes with no delay.
  showConnected();
  closeWhenDone_ = true;
  exitCode_ = kExitConnected;
  plat::showWindow(m_hWnd, plat::SW_MINIMIZE);
  plat::showWindow(m_hWnd, plat::SW_HIDE);
  finish(Attempt::kConnected);
}

// With setExit false the exit code is left unchanged; only the logon path sets kExitLogonRefused.
void CConnectDlg::refused(std::int32_t result, bool setExit) {
  setStatus(IDS_NOT_CONNECTED);
  setInfo(kBlank);
  showEventText(ResultToMessageCode(result), kPopupError);
  if (setExit) exitCode_ = kExitLogonRefused;
  finish(Attempt::kFailed);
}

bool CConnectDlg::saveRule(bool withOption) const {
  // The run option counts only when withOption is set; otherwise the connection's SavePassword key
  // decides alone.
  if (withOption && run_.savePassword) return true;
  return connectionNumber(setup_.connection, u"SavePassword") != 0;
}

void CConnectDlg::askPassword(bool logonPath) {
  if (Finished()) return;
  // Whether to save is decided before the dialog opens.
  const bool save = saveRule(logonPath);
  auto dlg = std::make_unique<CPasswordDlg>(this);
  // Listing the dialog in open_ lets finish and EndDialog end its modal loop. Finished is checked
  // again after DoModal because events handled during the loop may have ended the attempt.
  open_.push_back(dlg.get());
  const int r = dlg->DoModal();
  std::erase(open_, dlg.get());
  if (Finished()) return;
  if (r != kDialogOk) {
    refused(eErrPassword, logonPath);
    return;
  }
  WipeString(setup_.logon.password);
  setup_.logon.password = dlg->Password();
  dlg.reset();
  // This Logon call's immediate return is checked here; the password is stored as soon as the call
  // returns eOK.
  const eRC rc = api_.Logon(name_.c_str(), wide(setup_.logon.accountId).c_str(), wide(setup_.logon.password).c_str(),
                            wide(setup_.logon.orgUnit).c_str());
  if (rc != eOK) {
    refused(rc, logonPath);
    return;
  }
  if (save) {
    ZANConfig config;
    StorePassword(config, setup_.connection, setup_.logon.password);
  }
}

// Cancelling logs off and closes the dialog. newPassword_ is kept until the eMsg_ChangePassword
// event makes it the logon password.
void CConnectDlg::askNewPassword() {
  if (Finished()) return;
  auto dlg = std::make_unique<CNewPasswordDlg>(this);
  open_.push_back(dlg.get());
  const int r = dlg->DoModal();
  std::erase(open_, dlg.get());
  if (Finished()) return;
  if (r != kDialogOk) {
    api_.Logoff();
    OnOK();
    return;
  }
  WipeString(newPassword_);
  newPassword_ = dlg->NewPassword();
  dlg.reset();
  std::u16string current = wide(setup_.logon.password);
  std::u16string next = wide(newPassword_);
  api_.ChangePassword(current.c_str(), next.c_str());
  // The UTF-16 copies of both passwords are zeroed once the call has returned.
  wipe(current);
  wipe(next);
}

void CConnectDlg::askAuthentication(const std::string& prompt) {
  // The dialog opens again after an error box whenever the user id or the password is left empty.
  for (;;) {
    if (Finished()) return;
    auto dlg = std::make_unique<CAuthenticateDlg>(this);
    if (!prompt.empty()) dlg->SetPrompt(prompt);
    open_.push_back(dlg.get());
    const int r = dlg->DoModal();
    std::erase(open_, dlg.get());
    if (Finished()) return;
    if (r != kDialogOk) {
      api_.Logoff();
      OnOK();
      return;
    }
    unsigned missing = 0;
    if (dlg->UserId().empty()) {
      missing = IDS_ACCOUNT_REQUIRED;
    } else if (dlg->Password().empty()) {
      missing = IDS_PASSWORD_REQUIRED;
    }
    if (missing != 0) {
      plat::messageBox(m_hWnd, CResString(missing).c_str(), CResString(IDS_DIALER_TITLE).c_str(),
                       plat::MB_OK | plat::MB_ICONERROR);
      continue;
    }
    std::u16string user = wide(dlg->UserId());
    std::u16string password = wide(dlg->Password());
    dlg.reset();
    const eRC rc = api_.Authenticate(user.c_str(), password.c_str());
    // The password copy is zeroed at once; a failed Authenticate call logs off and closes the
    // dialog.
    wipe(password);
    if (rc != eOK) {
      api_.Logoff();
      OnOK();
    }
    return;
  }
}

void CConnectDlg::challenged(const ApiEvent& e) {
  // A cut challenge would sign bytes the gateway did not send.
  if (e.dataLength > kChallengeMax) {
    trace_.TraceInfo(ZAN_LOCATION, "certificate challenge of %u bytes is longer than %zu, refused", e.dataLength,
                     kChallengeMax);
    setStatus(IDS_NOT_CONNECTED);
    setInfo(kBlank);
    showEventText(kCertFailedEvent, kPopupError);
    exitCode_ = kExitLogonRefused;
    api_.Logoff();
    finish(Attempt::kFailed);
    return;
  }
  const std::uint8_t* data = zanapi::dataOf(&e);
  // The challenge is copied out because the event's memory is freed when onEvent returns.
  askCertificate(std::vector<std::uint8_t>(data, data + e.dataLength));
}

void CConnectDlg::askCertificate(std::vector<std::uint8_t> challenge) {
  if (Finished()) return;
  // The dialog authenticates through this callback, which returns eErrBadState once the attempt
  // has finished, and it shows errors through the second callback.
  auto dlg = std::make_unique<CCertLogonDlg>(
      this,
      [this](const std::u16string& first, const std::u16string& second) {
        if (Finished()) return static_cast<int>(eErrBadState);
        return static_cast<int>(api_.Authenticate(first.c_str(), second.c_str()));
      },
      [this](std::uint32_t code) { showEventText(code, kPopupError); });
  if (!challenge.empty()) dlg->SetChallenge(std::move(challenge));
  open_.push_back(dlg.get());
  const int r = dlg->DoModal();
  std::erase(open_, dlg.get());
  // The sub-dialog is released before the Finished check, so it is freed on every path.
  dlg.reset();
  if (Finished()) return;
  if (r != kDialogOk) {
    api_.Logoff();
    OnOK();
  }
}

void CConnectDlg::showEventText(std::uint32_t code, int type) {
  // FormatMsg returns memory that is freed with free; when it returns nullptr, no popup appears.
  if (char* text = trace_.FormatMsg(code, nullptr)) {
    popup_(text, type);
    std::free(text);
  }
}

void CConnectDlg::popupString(unsigned id) { popup_(CResString(id).str(), kPopupError); }

void CConnectDlg::onRedial(const ApiEvent& e) {
  if (e.result == eOperationPending) {
    stopCountdown();
  } else if (e.result == eOK && e.value1 != 0) {
    // value1 is the number of seconds until the redial. The first number shown is value1 and ticks
    // count down from value1 - 1: with 10 the display shows 10 through 1, then clears.
    secondsLeft_ = e.value1 - 1;
    showCountdown(e.value1);
    plat::showWindow(GetDlgItem(IDC_REDIAL_NOW), plat::SW_SHOW);
    plat::setWindowTimer(m_hWnd, kRedialTimer, kRedialTickMs, nullptr);
  }
  const auto v2 = static_cast<std::uint32_t>(e.value2);
  // value2 holds the attempt number in its high 16 bits and the limit in its low 16 bits:
  // 0x00020005 is attempt 2 of 5. When the high half is 0, the info line is cleared.
  if ((v2 >> 16) != 0) {
    attempt_ = static_cast<std::int32_t>(v2 >> 16);
    attemptLimit_ = static_cast<std::int32_t>(v2 & 0xFFFF);
    char* text = trace_.FormatMsg(kRedialCountdownEvent, "%d%d%d", attempt_, attemptLimit_, secondsLeft_);
    if (text != nullptr) {
      setInfo(text);
      std::free(text);
    }
  } else {
    setInfo("");
  }
}

void CConnectDlg::onRedialTick() {
  if (secondsLeft_ != 0) {
    // Shows the value before the decrement and sets the one-shot timer again; the tick that finds
    // 0 hides the redial button.
    const std::int32_t old = secondsLeft_--;
    showCountdown(old);
    plat::setWindowTimer(m_hWnd, kRedialTimer, kRedialTickMs, nullptr);
  } else {
    stopCountdown();
    setInfo("");
  }
}

void CConnectDlg::showCountdown(std::int32_t seconds) {
  // Nothing is shown until the attempt, the limit and the seconds are all non-zero.
  if (attempt_ == 0 || attemptLimit_ == 0 || seconds == 0) return;
  char* text = trace_.FormatMsg(kRedialCountdownEvent, "%d%d%d", attempt_, attemptLimit_, seconds);
  if (text != nullptr) {
    setInfo(text);
    std::free(text);
  }
}

void CConnectDlg::stopCountdown() {
  plat::killWindowTimer(m_hWnd, kRedialTimer);
  plat::showWindow(GetDlgItem(IDC_REDIAL_NOW), plat::SW_HIDE);
}

void CConnectDlg::onSignal(const ApiEvent& e) {
  if (e.result == eOK) {
    if (!signalFormat_.empty()) setInfo(fillNumber(signalFormat_, e.value1));
  } else if (e.result == eErrNotInitialized || e.result == eErrNotSupported) {
    setInfo(kBlank);
  } else {
    setInfo(CResString(IDS_SIGNAL_UNKNOWN).str());
  }
  // eErrNotSupported stops polling for good; any other result, including a failure, polls again
  // after kSignalMs as long as the signal is available.
  if (e.result == eErrNotSupported) {
    signalAvailable_ = false;
  } else if (signalAvailable_) {
    plat::setWindowTimer(m_hWnd, kSignalTimer, kSignalMs, nullptr);
  }
}

void CConnectDlg::onAnimationTick() {
  // Three two-phase loops: 1 and 2 for the local picture, kAnimNetwork and the value after it for
  // the network, kAnimGateway and the value after it for the gateway. kAnimStart runs once and
  // leads into the local loop.
  switch (animation_) {
    case kAnimStart:
      setStatus(IDS_STARTING);
      setPicture(IDC_PICTURE_LOCAL, IDB_LOCAL);
      setLine(IDC_LINE_LOCAL, kLineUnderWay);
      animation_ = 1;
      break;
    case 1:
      setPicture(IDC_PICTURE_LOCAL, IDB_LOCAL1);
      animation_ = 2;
      break;
    case 2:
      setPicture(IDC_PICTURE_LOCAL, IDB_LOCAL2);
      animation_ = 1;
      break;
    case kAnimNetwork:
      setPicture(IDC_PICTURE_LOCAL, IDB_LOCAL3);
      setPicture(IDC_PICTURE_NETWORK, IDB_NETWORK);
      animation_ = kAnimNetwork + 1;
      break;
    case kAnimNetwork + 1:
      setPicture(IDC_PICTURE_LOCAL, IDB_LOCAL2);
      setPicture(IDC_PICTURE_NETWORK, IDB_NETWORK1);
      animation_ = kAnimNetwork;
      break;
    case kAnimGateway:
      setPicture(IDC_PICTURE_GATEWAY, IDB_GATEWAY2);
      // In the gateway phase the animation timer stops once the attempt is Done.
      if (Done()) plat::killWindowTimer(m_hWnd, kAnimationTimer);
      animation_ = kAnimGateway + 1;
      break;
    case kAnimGateway + 1:
      setPicture(IDC_PICTURE_GATEWAY, IDB_GATEWAY1);
      animation_ = kAnimGateway;
      break;
    default:
      break;
  }
}

// Ends an attempt: the polling and redial timers stop and open sub-dialogs close, newest first,
// before the outcome is recorded. When the attempt is not Done, Shutdown is called. A backup keeps
// the button's text and closes after kCloseWithBackupMs; otherwise closeWhenDone_ arms the closing
// timer.
void CConnectDlg::finish(Attempt outcome) {
  plat::killWindowTimer(m_hWnd, kSignalTimer);
  plat::killWindowTimer(m_hWnd, kRedialTimer);
  // Each sub-dialog's own code deletes it once its loop returned.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) (*it)->EndDialog(kDialogCancel);
  plat::killWindowTimer(m_hWnd, kAnimationTimer);
  enter(outcome);
  const bool done = Done();
  if (!done) {
    if (setup_.hasBackup) setStatus(IDS_TRYING_BACKUP);
    api_.Shutdown();
  }
  // The Cancel button reads Close unless a failed attempt hands over to a backup.
  if (done || !setup_.hasBackup) CDlgItem(this, plat::IDCANCEL).SetText(CResString(IDS_CLOSE));
  const bool visible = plat::isWindowVisible(m_hWnd);
  if (setup_.hasBackup) {
    plat::setWindowTimer(m_hWnd, kClosingTimer, kCloseWithBackupMs, nullptr);
  } else if (closeWhenDone_) {
    // Connected and out of sight: nothing is left to show.
    plat::setWindowTimer(m_hWnd, kClosingTimer, done && !visible ? 0 : kCloseWhenDoneMs, nullptr);
  }
  if (visible) plat::setForegroundWindow(m_hWnd);
}

// The API is closed and every sub-dialog and timer is ended before the base dialog ends, so no
// timer or event arrives for the closed dialog.
void CConnectDlg::EndDialog(int result) {
  api_.CloseApi();
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) (*it)->EndDialog(kDialogCancel);
  plat::killWindowTimer(m_hWnd, kAnimationTimer);
  plat::killWindowTimer(m_hWnd, kClosingTimer);
  plat::killWindowTimer(m_hWnd, kSignalTimer);
  plat::killWindowTimer(m_hWnd, kRedialTimer);
  CDialog::EndDialog(result);
}

// Only an attempt that is not Done shuts the core down before the dialog closes.
void CConnectDlg::OnOK() {
  if (Done()) {
    EndDialog(kConnectConnected);
    return;
  }
  api_.Shutdown();
  EndDialog(kConnectNotConnected);
}

// Stopping an attempt that is still running shuts the core down and ends the dialog with
// kConnectStopped.
void CConnectDlg::OnCancel() {
  if (Done()) {
    EndDialog(kConnectConnected);
    return;
  }
  // A finished attempt's button closes it; the user stopped nothing.
  if (Finished()) {
    OnOK();
    return;
  }
  api_.Shutdown();
  EndDialog(kConnectStopped);
}

void CConnectDlg::setStatus(unsigned id) { CDlgItem(this, IDC_CONNECT_STATUS).SetText(CResString(id)); }

void CConnectDlg::setInfo(const std::string& text) { CDlgItem(this, IDC_CONNECT_INFO).SetText(text); }

void CConnectDlg::setPicture(int control, unsigned id) {
  const plat::HWND picture = GetDlgItem(control);
  if (picture == 0) return;
  // The bitmap id is kept in GWL_USERDATA for drawPicture; the control is repainted without
  // erasing, because drawPicture fills the background itself.
  plat::setWindowLong(picture, plat::GWL_USERDATA, static_cast<plat::LPARAM>(id));
  plat::setWindowText(picture, bitmapName(id));
  plat::invalidateRect(picture, nullptr, false);
}

void CConnectDlg::setLine(int control, plat::COLORREF colour) {
  const plat::HWND line = GetDlgItem(control);
  // The colour is stored as decimal text, which drawLine parses back.
  if (line != 0) plat::setWindowText(line, std::to_string(colour));
}

void CConnectDlg::showNetworkReached() {
  setLine(IDC_LINE_LOCAL, kLineReached);
  animation_ = kAnimNetwork;
  setStatus(IDS_NETWORK_REACHED);
}

void CConnectDlg::showLoggingOn() {
  animation_ = kAnimGateway;
  setPicture(IDC_PICTURE_NETWORK, IDB_NETWORK3);
  setLine(IDC_LINE_LOCAL, kLineReached);
  setLine(IDC_LINE_GATEWAY, kLineUnderWay);
  setPicture(IDC_PICTURE_LOCAL, IDB_LOCAL3);
  setLine(IDC_LINE_NETWORK, kLineReached);
  setStatus(IDS_LOGGING_ON);
}

void CConnectDlg::showConnected() {
  setLine(IDC_LINE_GATEWAY, kLineReached);
  setPicture(IDC_PICTURE_NETWORK, IDB_NETWORK3);
  setPicture(IDC_PICTURE_GATEWAY, IDB_GATEWAY2);
  animation_ = kAnimGateway;
  setStatus(IDS_CONNECTED);
}

void CConnectDlg::drawPicture(const plat::DRAWITEMSTRUCT& dis) {
  const auto id = static_cast<unsigned>(plat::getWindowLong(dis.hwndItem, plat::GWL_USERDATA));
  const plat::HBITMAP b = bitmap(id);
  // The button-face fill clears the old picture even when no bitmap can be loaded; a disabled
  // control draws its bitmap engraved.
  const plat::HBRUSH face = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
  plat::FillRect(dis.hDC, dis.rcItem, face);
  plat::DeleteObject(face);
  if (b == 0) return;
  if ((dis.itemState & plat::ODS_DISABLED) != 0) {
    plat::drawEngraved(dis.hDC, dis.rcItem.left, dis.rcItem.top, b);
  } else {
    plat::drawTransparent(dis.hDC, dis.rcItem.left, dis.rcItem.top, b, kPictureBackground);
  }
}

void CConnectDlg::drawLine(const plat::DRAWITEMSTRUCT& dis) {
  // The frame is always drawn; the fill needs text that parses completely as a decimal colour no
  // greater than 0xFFFFFF.
  plat::drawFrame3d(dis.hDC, dis.rcItem, kLineStyle, (dis.itemState & plat::ODS_SELECTED) != 0);
  const std::string text = plat::getWindowText(dis.hwndItem);
  if (text.empty()) return;
  char* end = nullptr;
  const unsigned long colour = std::strtoul(text.c_str(), &end, 10);
  if (end == nullptr || *end != '\0' || colour > 0xFFFFFF) return;
  // The fill is inset by 3 at the top and left and by 2 at the right and bottom: a rectangle of
  // 0,0,100,6 gives 3,3,98,4, and a rectangle too small to leave an area is left unfilled.
  const plat::RECT inner{dis.rcItem.left + 3, dis.rcItem.top + 3, dis.rcItem.right - 2, dis.rcItem.bottom - 2};
  if (inner.right <= inner.left || inner.bottom <= inner.top) return;
  const plat::HBRUSH brush = plat::CreateSolidBrush(static_cast<plat::COLORREF>(colour));
  plat::FillRect(dis.hDC, inner, brush);
  plat::DeleteObject(brush);
}

}  // namespace zandial
