#pragma once
// The dialer's run: one connection, tried with its backups one after
// another, with the logon dialog first unless the values are complete and
// the connection (or the command line) says to connect at once. One
// dialer runs at a time: a second start brings the first one's logon
// dialog to the front and leaves with 20.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline.h"
#include "connectapi.h"
#include "connectdlg.h"
#include "logondlg.h"
#include "plat/handleblock.h"
#include "zansfc/zansfc.h"

namespace zandial {

inline constexpr int kExitAnotherDialer = 20;
inline constexpr unsigned IDI_DIALER = 456;
// The block that holds the window a second dialer brings to the front.
inline constexpr char kDialerBlockName[] = "ZAN_DIALER_GLOBAL_MEMORY";
// The window of the logon dialog that other processes reach.
inline constexpr char kDialerWindowClass[] = "ZanDialerLogon";
// Events of the backup chain.
inline constexpr std::uint32_t kBackupNextEvent = 0x4002033D;     // "%s%s": old, new
inline constexpr std::uint32_t kBackupMissingEvent = 0x4002033E;  // "%s": the backup
// The longest title of a connect dialog, in bytes.
inline constexpr std::size_t kConnectTitleMax = 254;
inline constexpr std::size_t kBackupNameMax = 255;
// The longest connection name a refusal's message shows whole.
inline constexpr std::size_t kShownNameMax = 100;

class CDialerApp;

// The chain of connections to try: the run's connection, then each one's
// Backup in turn, each once.
class ConnectDriver {
 public:
  explicit ConnectDriver(CDialerApp& app);
  const std::vector<std::string>& Chain() const { return chain_; }
  // kConnectConnected (1) or kConnectStopped (37); other values mean the
  // chain ran out without a connection.
  int Connect();

 private:
  CDialerApp& app_;
  std::vector<std::string> chain_;
};

class CDialerApp : public CWinApp {
 public:
  // Runs one attempt of the chain (the connect dialog, modal); returns its
  // result. The program's default shows CConnectDlg on the client API.
  using Attempt = std::function<int(ConnectSetup& setup)>;
  // Runs the logon dialog; returns its result.
  using Logon = std::function<int(CLogonDlg& dialog)>;

  CDialerApp();
  ~CDialerApp() override;

  // The whole run for the command line (the arguments after the program's
  // name, joined); the exit code is left for ExitInstance.
  void InitInstance(std::string_view commandLine);
  // Lets go of the block; the exit code.
  int ExitInstance();

  // A window of the interactive core exists.
  static bool IsCoreRunning();
  // Reads the connection's logon values (those still empty, or all when
  // reload) and its preferred interface; true when a required one is
  // missing.
  bool LogonDataMissing(const std::string& name, bool reload);

  DialerValues& Values() { return values_; }
  int& ExitCode() { return exitCode_; }
  const std::string& DialOverride() const { return dialOverride_; }
  std::string& DialOverride() { return dialOverride_; }
  const std::string& PreferredInterface() const { return preferredInterface_; }
  plat::HIMAGE Icon() const { return icon_; }
  bool AutoConnect() const { return autoConnect_; }

  // What the run shows its attempts and logon dialog with; tests give
  // their own.
  void SetAttempt(Attempt attempt) { attempt_ = std::move(attempt); }
  void SetLogon(Logon logon) { logon_ = std::move(logon); }
  void SetApi(ConnectApi& api) { api_ = &api; }
  // Opens the change-settings dialog from the logon dialog.
  // By default the change-settings dialog, whose accepted number becomes
  // the run's DialOverride.
  void SetChangeSettings(CLogonDlg::ChangeSettings open) { changeSettings_ = std::move(open); }
  const CLogonDlg::ChangeSettings& ChangeSettings() const { return changeSettings_; }
  int RunAttempt(ConnectSetup& setup);
  // Publishes the window other dialers bring to the front (0: none).
  void Publish(plat::HWND window);

 private:
  void refuse(unsigned message, const std::string& name);

  DialerValues values_;
  std::string preferredInterface_;
  std::string title_;
  std::string dialOverride_;
  plat::HIMAGE icon_ = 0;
  std::unique_ptr<plat::HandleBlock> block_;
  bool autoConnect_ = false;
  int exitCode_ = kExitNothingDecided;
  Attempt attempt_;
  Logon logon_;
  ConnectApi* api_ = nullptr;
  CLogonDlg::ChangeSettings changeSettings_;
};

}  // namespace zandial
