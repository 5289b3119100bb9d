#pragma once
// The dial-up driver's configuration. Which questions come next depends on
// earlier answers, so the two choice panels rebuild the rest of the chain
// when the user changes them. Panels and pages all go through the module's
// one configuration object, so the wizard and the pages never hold
// diverging copies of the interface section.
//
// Threads: the user-interface thread that runs the wizard or hosts the pages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/childpage.h"
#include "kit/wizardpanel.h"

class ZANConfig;

namespace dialup {

// Templates.
constexpr unsigned IDD_DIAL_NUMBER_PANEL = 361;
constexpr unsigned IDD_LOCAL_NUMBER_PANEL = 362;
constexpr unsigned IDD_FORCE_LOCAL_PANEL = 363;
constexpr unsigned IDD_SHORT_HOLD_CHOICE_PANEL = 364;
constexpr unsigned IDD_DIAL_NUMBER_PAGE = 367;
constexpr unsigned IDD_CALL_BACK_PAGE = 369;
constexpr unsigned IDD_RECONNECT_PAGE = 371;
constexpr unsigned IDD_CALL_BACK_CHOICE_PANEL = 373;
constexpr unsigned IDD_SHORT_HOLD_PANEL = 577;

// Strings.
constexpr unsigned IDS_MISSING_TEXT = 318;
constexpr unsigned IDS_MISSING_CAPTION = 319;
constexpr unsigned IDS_SERIAL_PAGE = 353;
constexpr unsigned IDS_DIAL_PAGE = 354;
constexpr unsigned IDS_CALL_BACK_PAGE = 355;
constexpr unsigned IDS_RECONNECT_PAGE = 356;
constexpr unsigned IDS_WIZARD_TITLE = 61205;

// The dial-up component of the help file.
constexpr std::uint32_t kHelpComponent = 40000;

// Controls.
enum : int {
  IDC_LABEL_A = 1011,
  IDC_RETRIES = 1087,
  IDC_RETRIES_SPIN = 1088,
  IDC_INTERVAL = 1089,
  IDC_INTERVAL_SPIN = 1090,
  IDC_LOCAL_COUNTRY = 1096,
  IDC_LOCAL_AREA = 1097,
  IDC_LOCAL_NUMBER = 1098,
  IDC_SHORT_HOLD_ON = 1099,
  IDC_SHORT_HOLD_OFF = 1100,
  IDC_SHORT_HOLD_TIME = 1101,
  IDC_SHORT_HOLD_SPIN = 1102,
  IDC_FORCE_AREA = 1103,
  IDC_CALL_BACK_ON = 1104,
  IDC_CALL_BACK = 1105,
  IDC_CALL_BACK_OFF = 1106,
  IDC_PAGE_FORCE_COUNTRY = 1107,
  IDC_FORCE_COUNTRY = 1108,
  IDC_PAGE_FORCE_AREA = 1109,
  IDC_AUTO_RECONNECT = 1112,
  IDC_LABEL_B = 1114,
  IDC_LABEL_C = 1116,
  IDC_LABEL_D = 1117,
  IDC_USE_SHORT_HOLD = 1118,
  IDC_COUNTRY = 1119,
  IDC_AREA = 1120,
  IDC_NUMBER = 1121,
  IDC_LABEL_COUNTRY = 1124,
  IDC_LABEL_AREA = 1125,
  IDC_LABEL_NUMBER = 1126,
  IDC_LABEL_RETRIES = 1127,
  IDC_LABEL_INTERVAL = 1128,
  IDC_LABEL_RETRIES_UNIT = 1129,
  IDC_LABEL_INTERVAL_UNIT = 1130,
  IDC_LABEL_SHORT_HOLD_UNIT = 1131,
  IDC_LABEL_SHORT_HOLD_PANEL = 1132,
  IDC_LABEL_CALL_BACK_PANEL = 1133,
};

// A wizard panel of the dial-up driver: it gives its own controls' help on
// the frame's window; anything it does not list goes to the frame.
class DialPanel : public SavingPanel {
 public:
  DialPanel(unsigned templateId, ZANConfig* configuration, WizardDialog* owner);
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

 protected:
  // The help id of a control of this panel; 0 none.
  virtual unsigned helpFor(int control) const = 0;
  std::string text(int control) const;
  bool checked(int control) const;
  void focusFirstEmpty(std::initializer_list<int> controls);

  ZANConfig* m_config;
};

// The three edits of a telephone number on a panel, the telephony
// location's country and area codes put in when there is one.
struct NumberEdits {
  int country;  // the area's and the number's ids follow it
  std::size_t countryChars, areaChars, numberChars;
  // Whether complete texts make a number the driver takes; null: any.
  bool (*fits)(std::string_view country, std::string_view area, std::string_view number);
  // What a command answers: 0 lets the frame's OK and Cancel through.
  plat::LRESULT commandResult;
};

class NumberPanel : public DialPanel {
 public:
  void OnInitDialog() override;
  void Show() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

 protected:
  NumberPanel(unsigned templateId, ZANConfig* configuration, WizardDialog* owner, const NumberEdits& edits);
  unsigned helpFor(int control) const override;
  void update();
  int countryEdit() const { return m_edits.country; }
  int areaEdit() const { return m_edits.country + 1; }
  int numberEdit() const { return m_edits.country + 2; }

  NumberEdits m_edits;
};

class DialNumberPanel : public NumberPanel {
 public:
  DialNumberPanel(ZANConfig* configuration, WizardDialog* owner);
  void Save() override;
};

// A panel's two radio buttons that choose, on or off, what the wizard asks
// next; the stored number of key selects one when the panel is made.
struct Choice {
  const char16_t* key;
  int on, off;
  int label;  // the text beside them
};

class ChoicePanel : public DialPanel {
 public:
  void OnInitDialog() override;
  void Show() override;

 protected:
  ChoicePanel(unsigned templateId, ZANConfig* configuration, WizardDialog* owner, const Choice& choice);
  unsigned helpFor(int control) const override;
  bool isOn() const { return checked(m_choice.on); }

  Choice m_choice;
};

class ShortHoldChoicePanel : public ChoicePanel {
 public:
  ShortHoldChoicePanel(ZANConfig* configuration, WizardDialog* owner);
  bool LeaveForward() override;
  void Save() override;
};

class ShortHoldPanel : public DialPanel {
 public:
  ShortHoldPanel(ZANConfig* configuration, WizardDialog* owner);
  void OnInitDialog() override;
  void Show() override;
  void Save() override;

 protected:
  unsigned helpFor(int control) const override;
};

class CallBackChoicePanel : public ChoicePanel {
 public:
  CallBackChoicePanel(ZANConfig* configuration, WizardDialog* owner);
  bool LeaveForward() override;
  void Save() override;
};

class LocalNumberPanel : public NumberPanel {
 public:
  LocalNumberPanel(ZANConfig* configuration, WizardDialog* owner);
  void Save() override;
};

class ForceLocalPanel : public DialPanel {
 public:
  ForceLocalPanel(ZANConfig* configuration, WizardDialog* owner);
  void OnInitDialog() override;
  void Show() override;
  void Save() override;

 protected:
  unsigned helpFor(int control) const override;
};

// A property page of the dial-up driver.
class DialPage : public ChildPage {
 public:
  DialPage(unsigned templateId, CWnd* host, ZANConfig* configuration);
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

 protected:
  virtual unsigned helpFor(int control) const = 0;
  virtual void onCommand(int /*control*/, int /*code*/) {}
  std::string text(int control) const;
  bool checked(int control) const;
  void enable(std::initializer_list<int> controls, bool on);
  // The information box of strings 318 and 319; returns 1.
  int tellMissing();
};

class DialNumberPage : public DialPage {
 public:
  DialNumberPage(ZANConfig* configuration, CWnd* host);
  void OnInitDialog() override;
  int Validate() override;
  void Save() override;

 protected:
  unsigned helpFor(int control) const override;
  std::string m_stored;  // "DialString" as read, whole
};

class CallBackPage : public DialPage {
 public:
  CallBackPage(ZANConfig* configuration, CWnd* host);
  void OnInitDialog() override;
  int Validate() override;
  void Save() override;

 protected:
  unsigned helpFor(int control) const override;
  void onCommand(int control, int code) override;
  void clear();
};

class ReconnectPage : public DialPage {
 public:
  ReconnectPage(ZANConfig* configuration, CWnd* host);
  void OnInitDialog() override;
  int Validate() override;
  void Save() override;

 protected:
  unsigned helpFor(int control) const override;
  void onCommand(int control, int code) override;
  void shortHoldOff();
};

// The telephony location's country and area ("city") codes; false when
// there is none.
bool currentLocation(std::string& country, std::string& city);

}  // namespace dialup
