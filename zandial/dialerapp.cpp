/*
 * Runs one dialer session. InitInstance opens a named handle block to spot a dialer that is
 * already running, reads the command line and settings, and then either connects at once through
 * ConnectDriver or shows the logon dialog, whose OK runs the same driver. ConnectDriver follows
 * the connection's Backup keys into a chain and runs one modal attempt per entry through
 * CDialerApp::RunAttempt. Before each backup attempt it reloads that entry's logon values. The
 * block holds the handle of the logon dialog's shared proxy window, so a second dialer can bring
 * that dialog to the front. The exit code builds up in exitCode_, and ExitInstance returns it.
 */
#include "dialerapp.h"

#include "changesettingsdlg.h"
#include "cmdline.h"
#include "dlgitem.h"
#include "passworddlg.h"
#include "plat/sharedwindow.h"
#include "plat/types.h"
#include "plat/ui.h"
#include "plat/ui_answer.h"
#include "plat/ui_frame.h"
#include "plat/winconst.h"
#include "startname.h"
#include "zan/libservices.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"
#include "zanapi/wire.h"

namespace zandial {
namespace {

constexpr char kDialerProductSection[] = "ZANDOR";
constexpr std::uint32_t kPreferredInterfaceMax = 64;

// Case is folded for ASCII letters only, so "Dial" matches "DIAL". Every other byte, including
// each UTF-8 multibyte byte, must match exactly.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Reads from the section already selected on config. A missing or unreadable key gives 0, the same
// as a stored 0, so callers test for exactly 1.
std::uint32_t sectionNumber(ZANConfig& config, const char16_t* key) {
  std::uint32_t value = 0;
  if (config.GetValue(key, value) != ZANCFG_OK) return 0;
  return value;
}

// Cut to at most max bytes, never inside a character.
std::string cutUtf8(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  // Steps back while the byte at n is a continuation byte (10xxxxxx), so the cut falls before the
  // lead byte of a split character. Example: "abé" is a b C3 A9, 4 bytes; with max 3, text[3] is
  // A9, so n becomes 2 and the result is "ab".
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

// The logon dialog as the run shows it: with the dialer's icons, and
// reachable by a second dialer through a window of its own that other
// processes may ask to restore the dialog and bring it to the front.
class DialerLogonDlg : public CLogonDlg {
 public:
  // Passes the run's own values, so the dialog edits them in place.
  DialerLogonDlg(CDialerApp& app, Connect connect, ChangeSettings settings)
      : CLogonDlg(nullptr, app.Values(), std::move(connect), std::move(settings)), app_(app) {}
  // Clears the published handle before the proxy window is destroyed.
  ~DialerLogonDlg() override {
    app_.Publish(0);
    if (proxy_ != 0) plat::destroyWindow(proxy_);
  }
  void OnInitDialog() override {
    CLogonDlg::OnInitDialog();
    if (app_.Icon() != 0) {
      plat::sendMessage(m_hWnd, plat::WM_SETICON, plat::ICON_BIG, app_.Icon());
      plat::sendMessage(m_hWnd, plat::WM_SETICON, plat::ICON_SMALL, app_.Icon());
    }
    // The dialog's handle is captured by value. The callback checks that it is still a window
    // before it shows or raises it.
    const plat::HWND dialog = m_hWnd;
    // These two frame requests are the only messages the shared window is created to accept.
    static constexpr std::uint32_t kAccepted[] = {plat::kFrameShowRequest, plat::kFrameForegroundRequest};
    proxy_ = plat::createSharedWindow(
        [dialog](plat::HWND, std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM) -> plat::LRESULT {
          if (!plat::isWindow(dialog)) return 0;
          CTrace("Dialer").TraceDebug(ZAN_LOCATION, "logon dialog brought to the front by another dialer (%u)", msg);
          if (msg == plat::kFrameShowRequest) {
            // Only a request to show it; hiding is the dialog's own affair.
            if (static_cast<int>(wParam) == plat::SW_HIDE) return 0;
            plat::showWindow(dialog, plat::SW_SHOW);
            return 1;
          }
          if (msg == plat::kFrameForegroundRequest) return plat::setForegroundWindow(dialog) ? 1 : 0;
          return 0;
        },
        kDialerWindowClass, "", kAccepted);
    // Publishes the proxy, not the dialog. A second dialer only acts on a handle that passes
    // isSharedWindowHandle.
    app_.Publish(proxy_);
  }
  plat::HWND Proxy() const { return proxy_; }

 private:
  CDialerApp& app_;
  plat::HWND proxy_ = 0;
};

}  // namespace

// Follows Backup keys from the run's connection. It stops at an empty name or a name already in
// the chain, compared case-insensitively, so A→B→a ends after B. It also stops at a name longer
// than kConnectionNameMax, which is not added. The read buffer allows 3 UTF-8 bytes per character.
ConnectDriver::ConnectDriver(CDialerApp& app) : app_(app) {
  std::string name = app.Values().connection;
  ZANConfig config;
  while (!name.empty()) {
    bool seen = false;
    for (const auto& n : chain_) seen = seen || sameIgnoringCase(n, name);
    if (seen) break;
    chain_.push_back(name);
    config.SetSection(name.c_str());
    char next[kBackupNameMax * 3 + 1] = {};
    std::uint32_t size = sizeof next;
    // A failed read gives an empty name, which ends the loop.
    if (config.GetString(u"Backup", next, size) != ZANCFG_OK) next[0] = 0;
    name = next;
    if (name.size() > kConnectionNameMax) break;  // the store would cut it to another name
  }
}

int ConnectDriver::Connect() {
  int result = kConnectNotConnected;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    const std::string& name = chain_[i];
    const bool hasNext = i + 1 < chain_.size();
    {
      ConnectSetup setup;
      setup.connection = name;
      setup.title = cutUtf8(CResString(IDS_CONNECT_TO).str() + name, kConnectTitleMax);
      setup.logon = app_.Values().logon;
      setup.dialOverride = app_.DialOverride();
      setup.bigIcon = app_.Icon();
      setup.smallIcon = app_.Icon();
      // Also set when a backup follows, so a failed attempt's dialog closes itself and the chain
      // can go on.
      setup.closeWhenDone = app_.Values().exitWhenDone || hasNext;
      setup.hasBackup = hasNext;
      result = app_.RunAttempt(setup);
    }
    if (result == kConnectConnected) return result;
    // A stop ends the whole chain, and the exit code becomes 10 whatever the attempt set.
    if (result == kConnectStopped) {
      app_.ExitCode() = kExitStopped;
      return result;
    }
    if (!hasNext) return result;
    const std::string& next = chain_[i + 1];
    CTrace trace("DIALER");
    trace.LogErrorMsg(kBackupNextEvent, ZAN_LOCATION, "%s%s", name.c_str(), next.c_str());
    // From here the backup's name is the run's connection, and that includes when the chain ends
    // on it.
    app_.Values().connection = next;
    // With reload true, all three logon values are re-read from the backup's section, replacing
    // the previous connection's values. If a required one is missing, the chain ends with exit
    // code 4.
    if (app_.LogonDataMissing(next, true)) {
      trace.LogErrorMsg(kBackupMissingEvent, ZAN_LOCATION, "%s", next.c_str());
      app_.ExitCode() = kExitBackupLacksData;
      return result;
    }
  }
  // Reached only when the chain is empty, because every iteration returns once it has no next
  // entry.
  return result;
}

// By default, converts the override to UTF-16 for the change-settings dialog, which edits it in
// place. Whatever dial holds afterwards is copied back.
CDialerApp::CDialerApp()
    : changeSettings_([this](CWnd* parent, bool rasMode) {
        std::u16string dial = plat::utf8ToUtf16(dialOverride_);
        CChangeSettingsDlg dialog(parent, values_.connection, rasMode, dial);
        dialog.DoModal();
        dialOverride_ = plat::utf16ToUtf8(dial);
      }) {}
CDialerApp::~CDialerApp() = default;

bool CDialerApp::IsCoreRunning() { return plat::findWindow(zanapi::wire::kCoreClass, zanapi::wire::kCoreTitle) != 0; }

void CDialerApp::Publish(plat::HWND window) {
  // Does nothing once the block is gone or was never opened.
  if (block_) block_->set(window);
}

int CDialerApp::RunAttempt(ConnectSetup& setup) {
  // A hook set with SetAttempt replaces the dialog. Otherwise the attempt uses the API given to
  // SetApi, or ClientApi().
  if (attempt_) return attempt_(setup);
  CConnectDlg dialog(nullptr, setup, values_, exitCode_, api_ != nullptr ? *api_ : ClientApi());
  return dialog.DoModal();
}

// Always refreshes preferredInterface_. Without reload, values that are already set, such as those
// from the command line, are kept.
bool CDialerApp::LogonDataMissing(const std::string& name, bool reload) {
  ZANConfig config;
  config.SetSection(name.c_str());
  char preferred[kPreferredInterfaceMax * 3 + 1] = {};
  std::uint32_t size = sizeof preferred;
  if (config.GetString(u"PreferredInterface", preferred, size) != ZANCFG_OK) preferred[0] = 0;
  preferredInterface_ = preferred;
  const auto readValue = [&](const char16_t* key, std::string& value, bool encrypted) {
    if (!value.empty() && !reload) return;
    char text[kLogonValueMax * 4 + 1] = {};
    std::uint32_t n = sizeof text;
    const int rc = encrypted ? config.GetEncryptedString(key, text, n) : config.GetString(key, text, n);
    // The old value is wiped first; only a successful read assigns new text.
    WipeString(value);
    if (rc == ZANCFG_OK) value = text;
    // The writes go through a volatile pointer, so zeroing the stack copy of a decrypted secret is
    // not optimised away.
    volatile char* v = text;
    for (std::size_t i = 0; i < sizeof text; ++i) v[i] = 0;
  };
  LogonValues& logon = values_.logon;
  readValue(u"OrgUnit", logon.orgUnit, false);
  readValue(u"AccountId", logon.accountId, false);
  readValue(u"EncryptedPassword", logon.password, true);
  // A field counts as required only when its flag is exactly 1.
  return (sectionNumber(config, u"DomainRequired") == 1 && logon.orgUnit.empty()) ||
         (sectionNumber(config, u"AccountIdRequired") == 1 && logon.accountId.empty()) ||
         (sectionNumber(config, u"Authentication") == 1 && logon.password.empty());
}

// Puts the name in place of the first "%s" by plain string replacement, shows an error box, and
// sets kExitNoConnection.
void CDialerApp::refuse(unsigned message, const std::string& name) {
  std::string text = CResString(message).str();
  // The name goes in as text: a format of the language library is never
  // handed arguments it might read otherwise.
  if (const auto at = text.find("%s"); at != std::string::npos) {
    // A box cannot show a name of thousands of characters; cut, it says so.
    std::string shown = name;
    // Example: a 150-byte name becomes its first 100 bytes, or fewer so no character is split,
    // followed by "...".
    if (shown.size() > kShownNameMax) {
      std::size_t cut = kShownNameMax;
      while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
      shown = shown.substr(0, cut) + "...";
    }
    text.replace(at, 2, shown);
  }
  plat::messageBox(0, text, title_, plat::MB_OK | plat::MB_ICONERROR);
  exitCode_ = kExitNoConnection;
}

// If the block cannot be opened, the run ends at once with exit code 20.
void CDialerApp::InitInstance(std::string_view commandLine) {
  plat::DWORD error = 0;
  block_ = plat::HandleBlock::open(kDialerBlockName, &error);
  if (!block_) {
    exitCode_ = kExitAnotherDialer;
    return;
  }
  // A block that already existed means another dialer holds it. The run still goes on when the
  // core's window exists, and then it connects at once.
  const bool existed = block_->existed();
  const bool coreRunning = existed && IsCoreRunning();
  if (existed && !coreRunning) {
    // Only a live window of a dialer of this user is asked: shared
    // windows live in the user's own runtime folder and answer only him.
    const plat::HWND other = block_->get();
    if (other != 0 && plat::isSharedWindowHandle(other) && plat::isWindow(other)) {
      plat::showWindow(other, plat::SW_RESTORE);
      plat::setForegroundWindow(other);
    }
    // The block is released before leaving with 20.
    block_.reset();
    exitCode_ = kExitAnotherDialer;
    return;
  }
  if (coreRunning) autoConnect_ = true;
  title_ = CResString(IDS_DIALER_TITLE).str();
  icon_ = plat::loadIcon(GetResourceHandle(), IDI_DIALER);

  CommandLine line = ParseCommandLine(commandLine);
  {
    CTrace trace("Dialer");
    for (const auto& note : line.notes) trace.TraceDebug(ZAN_LOCATION, "%s", note.c_str());
  }
  autoConnect_ = autoConnect_ || line.autoConnect;
  values_.exitWhenDone = line.exitWhenDone;
  values_.savePassword = line.savePassword;
  values_.logon.accountId = line.accountId;
  values_.logon.orgUnit = line.orgUnit;
  // The old password is wiped before the command line's one is copied in; then the command line's
  // copy is wiped.
  WipeString(values_.logon.password);
  values_.logon.password = line.password;
  WipeString(line.password);

  StartName start;
  {
    ZANConfig config;
    start = ResolveConnectionName(config, line);
  }
  // Unreadable settings show the resolver's problem text. Any other nonzero exit code refuses the
  // name it reports.
  if (start.exitCode == kExitSettingsUnreadable) {
    plat::messageBox(0, start.problem, title_, plat::MB_OK | plat::MB_ICONERROR);
    exitCode_ = kExitSettingsUnreadable;
    return;
  }
  if (start.exitCode != 0) {
    refuse(start.message, start.refused);
    return;
  }
  values_.connection = start.name;
  // With the core running, stored logon values are not loaded and nothing counts as missing.
  const bool missing = coreRunning ? false : LogonDataMissing(start.name, false);
  std::uint32_t oneButton = 0;
  {
    ZANConfig config;
    config.SetSection(start.name.c_str());
    oneButton = sectionNumber(config, u"OneButtonConnect");
  }
  // Connects at once only when OneButtonConnect is 1 or auto-connect is on, and no required value
  // is missing. Otherwise the logon dialog comes first.
  if ((oneButton == 1 || autoConnect_) && !missing) {
    const int result = ConnectDriver(*this).Connect();
    if (result == kConnectConnected || values_.exitWhenDone) ZanPopupMessage(nullptr, ZANPOPUP_CLOSE);
    return;
  }
  DialerLogonDlg dialog(
      *this,
      [this]() {
        // Unpublished while the attempts run, since OK hides the logon dialog. The previous handle
        // is restored afterwards.
        const plat::HWND back = block_ ? block_->get() : 0;
        Publish(0);
        const int result = ConnectDriver(*this).Connect();
        Publish(back);
        return result;
      },
      changeSettings_);
  // A hook set with SetLogon replaces DoModal.
  const int result = logon_ ? logon_(dialog) : dialog.DoModal();
  if (result == kConnectConnected) ZanPopupMessage(nullptr, ZANPOPUP_CLOSE);
}

// Returns kExitNothingDecided when no step set a code.
int CDialerApp::ExitInstance() {
  block_.reset();
  return exitCode_;
}

}  // namespace zandial
