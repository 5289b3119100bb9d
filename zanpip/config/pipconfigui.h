#pragma once
// The private-IP driver's configuration, built on the configuration kit.
// The wizard asks only what the chosen link needs (a dial-up link also
// needs its phonebook entry and account); the property pages reach every
// setting later. Nothing takes effect before the driver's next start,
// which is when it reads these keys.
//
// Threads: the user-interface thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "kit/childpage.h"
#include "kit/finishpanel.h"
#include "kit/wizardpanel.h"

class ZANConfig;

namespace pipui {

// Templates.
constexpr unsigned IDD_GATEWAY_PANEL = 322;
constexpr unsigned IDD_RAS_ENTRY_PANEL = 324;
constexpr unsigned IDD_RAS_ACCOUNT_PANEL = 330;
constexpr unsigned IDD_WTLS_PAGE = 321;
constexpr unsigned IDD_GATEWAY_PAGE = 327;
constexpr unsigned IDD_RAS_PAGE = 329;
constexpr unsigned IDD_BANDWIDTH_PAGE = 334;

// Controls.
constexpr int IDC_GATEWAY_LABEL = 1050;
constexpr int IDC_USE_LAN = 1055;
constexpr int IDC_USE_RAS = 1056;
constexpr int IDC_RAS_ENTRY = 1057;
constexpr int IDC_SEND_PORT = 1058;
constexpr int IDC_RECEIVE_PORT = 1059;
constexpr int IDC_USER_LABEL = 1063;
constexpr int IDC_PASSWORD_LABEL = 1064;
constexpr int IDC_BANDWIDTH = 1067;
constexpr int IDC_BANDWIDTH_LABEL = 1068;
constexpr int IDC_GATEWAY_PAGE_LABEL = 1069;
constexpr int IDC_SEND_PORT_LABEL = 1070;
constexpr int IDC_RECEIVE_PORT_LABEL = 1071;
constexpr int IDC_USER = 1072;
constexpr int IDC_PASSWORD = 1073;
constexpr int IDC_GATEWAY = 1074;
constexpr int IDC_RAS_USER_LABEL = 1075;
constexpr int IDC_RAS_PASSWORD_LABEL = 1076;
constexpr int IDC_ENABLE_WTLS = 1077;
constexpr int IDC_RAS_PAGE_ENTRY = 1078;
constexpr int IDC_WTLS_VERIFY = 1080;
constexpr int IDC_RAS_ENTRY_LABEL = 1152;
constexpr int IDC_CERT_NAME = 1254;
constexpr int IDC_CERT_BROWSE = 1255;
constexpr int IDC_CERT_PASSWORD_LABEL = 1256;
constexpr int IDC_CERT_PASSWORD = 1257;

// Strings.
constexpr unsigned IDS_GATEWAY_QUESTION = 305;
constexpr unsigned IDS_GATEWAY_PAGE = 306;
constexpr unsigned IDS_RAS_PAGE = 307;
constexpr unsigned IDS_GATEWAY_CAPTION = 308;
constexpr unsigned IDS_BANDWIDTH_PAGE = 309;
constexpr unsigned IDS_BANDWIDTH_FIRST = 310;  // to 317
constexpr unsigned IDS_PORTS_MISSING = 318;
constexpr unsigned IDS_PORTS_CAPTION = 319;
constexpr unsigned IDS_WTLS_PAGE = 320;
constexpr unsigned IDS_CERT_TITLE = 1267;
constexpr unsigned IDS_CERT_FILTER = 1268;
constexpr unsigned IDS_ALL_FILTER = 1269;
constexpr unsigned IDS_WIZARD_TITLE = 61204;

// Help: this driver's component of the help file.
constexpr std::uint32_t kHelpComponent = 30000;

// Limits of the edits: what the driver and the WTLS port read back whole.
constexpr std::size_t kGatewayChars = 64;
constexpr std::size_t kUserChars = 127;
// The store scrambles secrets of at most 32 bytes.
constexpr std::size_t kPasswordChars = 32;
constexpr std::size_t kEntryChars = 256;
constexpr std::size_t kPortChars = 5;
// The WTLS port reads the certificate's name into 256 units with its end.
constexpr std::size_t kCertNameChars = 255;

// The bandwidth choices: the value stored for each index of the combo.
constexpr std::int32_t kBandwidths[8] = {4800, 9600, 14400, 19200, 28800, 33600, 56000, 10000000};
// The index shown for a stored value.
int BandwidthIndex(std::int32_t stored);

// Whether a gateway text deserves a second look before it is taken: text
// that begins like an address but is not one is most likely a mistyped
// address. Host names that begin with a letter are taken as they are.
bool GatewayNeedsQuestion(const std::string& text);

// Whether a port text is a port the driver reads: decimal 1 to 65535.
bool IsPortText(const std::string& text);

// Some settings live in the connections rather than the interface: this
// writes the value into every connection that uses the current interface
// (a whole item of its InterfaceList, not a part of a longer name), and
// leaves the current section as it found it. True when one was changed.
bool SetValueInConnections(ZANConfig* config, const char16_t* key, unsigned long value);

// The RAS phonebook's entries. The dial-up library is loaded only for the
// call, so the driver does not need it when no one configures dial-up; an
// unreadable phonebook gives an empty list and a trace line.
std::vector<std::string> PhonebookEntries();

}  // namespace pipui

class GatewayPanel : public WizardPanel {
 public:
  GatewayPanel(ZANConfig* configuration, WizardDialog* owner);
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  bool LeaveForward() override;
  void Save() override;
  // The chain after this panel depends on the link chosen here, so it is
  // rebuilt whenever that choice changes.
  void RebuildChain();

 private:
  bool useLan() const;
  ZANConfig* m_config;
};

class RasEntryPanel : public WizardPanel {
 public:
  RasEntryPanel(ZANConfig* configuration, WizardDialog* owner);
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  void Save() override;

 private:
  ZANConfig* m_config;
};

class RasAccountPanel : public WizardPanel {
 public:
  RasAccountPanel(ZANConfig* configuration, WizardDialog* owner);
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  void Save() override;

 private:
  ZANConfig* m_config;
};

class PipFinishPanel : public FinishPanel {
 public:
  PipFinishPanel(ZANConfig* configuration, WizardDialog* owner);
  void Save() override;

 private:
  ZANConfig* m_config;
};

class GatewayPage : public ChildPage {
 public:
  GatewayPage(ZANConfig* configuration, CWnd* host);
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  int Validate() override;
  void Save() override;
};

class BandwidthPage : public ChildPage {
 public:
  BandwidthPage(ZANConfig* configuration, CWnd* host);
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  void Save() override;
};

class RasPage : public ChildPage {
 public:
  RasPage(ZANConfig* configuration, CWnd* host);
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  void Save() override;
};

class WtlsPage : public ChildPage {
 public:
  WtlsPage(ZANConfig* configuration, CWnd* host);
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  void Save() override;

 private:
  void enableCertificate();
  void browse();
};
