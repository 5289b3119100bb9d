#pragma once
// Threads: the worker only calls the client API and posts its outcome to
// the dialog; every display, exit code and Finish runs on the dialog's
// thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connectapi.h"
#include "logondlg.h"
#include "plat/gdi.h"
#include "plat/thread.h"
#include "zan/trace.h"
#include "zansfc/zansfc.h"

namespace zandial {

inline constexpr unsigned IDD_CONNECT = 453;
inline constexpr int IDC_CONNECT_STATUS = 1163;
inline constexpr int IDC_CONNECT_INFO = 1173;
inline constexpr int IDC_PICTURE_LOCAL = 1177;
inline constexpr int IDC_PICTURE_NETWORK = 1178;
inline constexpr int IDC_PICTURE_GATEWAY = 1179;
inline constexpr int IDC_LINE_LOCAL = 1180;
inline constexpr int IDC_LINE_NETWORK = 1181;
inline constexpr int IDC_LINE_GATEWAY = 1182;
inline constexpr int IDC_REDIAL_NOW = 427;

inline constexpr unsigned IDB_LOCAL = 462;
inline constexpr unsigned IDB_NETWORK = 463;
inline constexpr unsigned IDB_GATEWAY = 464;
inline constexpr unsigned IDB_LOCAL1 = 465;
inline constexpr unsigned IDB_LOCAL2 = 466;
inline constexpr unsigned IDB_LOCAL3 = 467;
inline constexpr unsigned IDB_NETWORK1 = 468;
inline constexpr unsigned IDB_NETWORK3 = 470;
inline constexpr unsigned IDB_GATEWAY1 = 471;
inline constexpr unsigned IDB_GATEWAY2 = 472;

inline constexpr unsigned IDS_STARTING = 428;
inline constexpr unsigned IDS_CONNECTED = 430;
inline constexpr unsigned IDS_NOT_CONNECTED = 431;
inline constexpr unsigned IDS_PASSWORD_NOT_CHANGED = 433;
inline constexpr unsigned IDS_API_FAILED = 439;
inline constexpr unsigned IDS_INTERFACE_FAILED = 440;
inline constexpr unsigned IDS_NETWORK_REACHED = 441;
inline constexpr unsigned IDS_CLOSE = 442;
inline constexpr unsigned IDS_CHANGE_PASSWORD = 443;
inline constexpr unsigned IDS_ALREADY_CONNECTED = 444;
inline constexpr unsigned IDS_SIGNAL_FORMAT = 446;
inline constexpr unsigned IDS_SIGNAL_UNKNOWN = 447;
inline constexpr unsigned IDS_TRYING_BACKUP = 449;
inline constexpr unsigned IDS_NETWORK_FAILED = 451;
inline constexpr unsigned IDS_LOGGING_ON = 515;

// The line colours, kept as the lines' texts.
inline constexpr plat::COLORREF kLineUnderWay = 0xFF0000;  // blue
inline constexpr plat::COLORREF kLineReached = 0x00FF00;   // green

// The dialog's results.
inline constexpr int kConnectConnected = 1;
inline constexpr int kConnectNotConnected = 2;
inline constexpr int kConnectStopped = 37;
inline constexpr int kConnectLoggedOff = 9999;

// Exit codes the attempt sets.
inline constexpr int kExitConnected = 0;
inline constexpr int kExitApiFailed = 1;
inline constexpr int kExitShutdown = 2;
inline constexpr int kExitLogonRefused = 3;
inline constexpr int kExitBackupLacksData = 4;
inline constexpr int kExitStopped = 10;

// Window timers of the dialog.
inline constexpr std::uintptr_t kAnimationTimer = 1;
inline constexpr std::uintptr_t kClosingTimer = 555;
inline constexpr std::uintptr_t kSignalTimer = 556;
inline constexpr std::uintptr_t kRedialTimer = 557;
inline constexpr std::uint32_t kAnimationMs = 400;
inline constexpr std::uint32_t kSignalMs = 2000;
inline constexpr std::uint32_t kRedialTickMs = 1000;
inline constexpr std::uint32_t kCloseWithBackupMs = 5000;
inline constexpr std::uint32_t kCloseWhenDoneMs = 30000;

// The animation's states.
inline constexpr int kAnimStart = 0;
inline constexpr int kAnimNetwork = 256;
inline constexpr int kAnimGateway = 768;

// The event code of a refused result, for its text; 0 when none.
std::uint32_t ResultToMessageCode(std::int32_t result);

// The redial countdown's event and its inserts (attempt, limit, seconds).
inline constexpr std::uint32_t kRedialCountdownEvent = 0x40020341;

struct ConnectSetup {
  ConnectSetup() = default;
  ConnectSetup(const ConnectSetup&) = delete;
  ConnectSetup& operator=(const ConnectSetup&) = delete;
  ~ConnectSetup();
  std::string connection;
  std::string title;
  LogonValues logon;         // the password is wiped with the object
  std::string dialOverride;  // empty: the interface's own number
  plat::HIMAGE bigIcon = 0;
  plat::HIMAGE smallIcon = 0;
  bool closeWhenDone = false;
  bool hasBackup = false;
};

class CConnectDlg : public CDialog {
 public:
  // Shows a text through the pop-up program.
  using Popup = std::function<void(const std::string& text, int type)>;

  // run: the run's flags ("/s", "/x", which a logoff sets); exitCode: the
  // run's exit code, set as the attempt decides. popup defaults to the
  // pop-up program.
  CConnectDlg(CWnd* parent, ConnectSetup& setup, DialerValues& run, int& exitCode, ConnectApi& api, Popup popup = {});
  ~CConnectDlg() override;

  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  // Closes the client API before the dialog ends.
  void EndDialog(int result) override;
  // Connected: 1. Else the core is shut down: 2 for OK (and for closing a
  // finished attempt), 37 for Cancel before the attempt finished.
  void OnOK() override;
  void OnCancel() override;

  // Where the attempt is. It starts, then connects (nothing was open) or
  // ends at once (connected already, no client API, the core gone); a
  // connecting attempt ends connected or failed. A logoff for the password
  // takes any attempt back to connecting; any other logoff ends it failed.
  // enter() is the one place it moves.
  enum class Attempt {
    kStarting,    // the client API opens; the core's word on the connection is awaited
    kConnecting,  // the interface opens and the logon runs, its questions included
    kConnected,   // ended connected (or found connected)
    kFailed,      // ended without a connection: failed, refused, or the core went
  };

  int Animation() const { return animation_; }
  Attempt State() const { return state_; }
  bool Done() const { return state_ == Attempt::kConnected; }
  bool Finished() const { return state_ == Attempt::kConnected || state_ == Attempt::kFailed; }
  // Whether an attempt in `state` acts on the core's event `code`; the
  // one place that says which events each state hears.
  static bool Heeds(Attempt state, std::uint32_t code);

  // The one window message the worker posts its outcome with; its WPARAM
  // is the worker's mode.
  static constexpr std::uint32_t kWorkerDone = plat::WM_USER + 0x1A0;
  // What a worker does, and so what its outcome means.
  enum WorkerMode : plat::WPARAM {
    kOpenApi = 1,        // opens the client API and asks for the connection's state
    kOpenInterface = 2,  // opens the connection's interface; its handle comes back
  };

 private:
  void enter(Attempt next);
  void startWorker(WorkerMode mode);
  void workerDone(WorkerMode mode, eRC rc, std::uint32_t handle);
  void openInterface();
  void onEvent(const ApiEvent& e);
  void onAnimationTick();
  void onRedial(const ApiEvent& e);
  void onRedialTick();
  void onSignal(const ApiEvent& e);
  void stopCountdown();
  void showCountdown(std::int32_t seconds);
  void loggedOn();
  void logon();
  void refused(std::int32_t result, bool setExit);
  void askPassword(bool logonPath);
  void askNewPassword();
  void askAuthentication(const std::string& prompt);
  // The gateway's certificate challenge: refused when too long, else asked.
  void challenged(const ApiEvent& e);
  void askCertificate(std::vector<std::uint8_t> challenge);
  bool saveRule(bool withOption) const;
  void showEventText(std::uint32_t code, int type);
  void popupString(unsigned id);
  // Ends the attempt as `outcome` (connected or failed).
  void finish(Attempt outcome);

  void setStatus(unsigned id);
  void setInfo(const std::string& text);
  void setPicture(int control, unsigned bitmap);
  void setLine(int control, plat::COLORREF colour);
  void showNetworkReached();
  void showLoggingOn();
  void showConnected();
  void drawPicture(const plat::DRAWITEMSTRUCT& dis);
  void drawLine(const plat::DRAWITEMSTRUCT& dis);
  plat::HBITMAP bitmap(unsigned id);

  ConnectSetup& setup_;
  DialerValues& run_;
  int& exitCode_;
  ConnectApi& api_;
  Popup popup_;
  CTrace trace_{"JUNK"};
  std::u16string name_;
  std::string newPassword_;
  std::uint32_t handle_ = 0;
  Attempt state_ = Attempt::kStarting;
  // Whether the dialog closes itself once the attempt ended: the run's
  // choice at first; set by a logon, cleared when the core logs off or
  // shuts down.
  bool closeWhenDone_ = false;
  // What the open interface can do, not where the attempt is.
  bool signalAvailable_ = false;
  std::string signalFormat_;
  std::int32_t secondsLeft_ = 0;
  std::int32_t attempt_ = 0;
  std::int32_t attemptLimit_ = 0;
  int animation_ = kAnimStart;
  std::unique_ptr<plat::Thread> worker_;
  // The sub-dialogs whose modal loops run now, innermost last; owned by
  // the code that runs them.
  std::vector<CDialog*> open_;
  std::vector<std::pair<unsigned, plat::HBITMAP>> bitmaps_;
};

}  // namespace zandial
