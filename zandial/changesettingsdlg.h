#pragma once
// The change-settings dialog: the number a dial-up connection dials, as
// the chosen dialing location translates it. A number the user changes
// becomes the run's dial-string override; the configuration keeps its own.
#include <cstddef>
#include <optional>
#include <string>

#include "plat/module.h"
#include "plat/tapi.h"
#include "zan/trace.h"
#include "zansfc/zansfc.h"

namespace zandial {

inline constexpr unsigned IDD_CHANGE_SETTINGS = 455;
inline constexpr int IDC_SETTINGS_LOCATION = 1167;
inline constexpr int IDC_SETTINGS_NUMBER = 1168;
inline constexpr int IDC_SETTINGS_PROPERTIES = 1169;
inline constexpr int IDC_SETTINGS_LOCATION_LABEL = 1174;
inline constexpr int IDC_SETTINGS_NUMBER_LABEL = 1175;

// The longest number the dialog shows or accepts, in bytes.
inline constexpr std::size_t kSettingsNumberMax = 255;

class CChangeSettingsDlg : public CDialog {
 public:
  // connection: the connection's section, whose preferred interface holds
  // the number (its DialString, or in rasMode its RasPhoneBookEntry).
  // dialOverride: the run's override; when not empty the dialog starts from
  // it, and OK replaces it when the user changed the number.
  CChangeSettingsDlg(CWnd* parent, const std::string& connection, bool rasMode, std::u16string& dialOverride);
  // Shuts the line application down and frees the dial-up library.
  ~CChangeSettingsDlg() override;
  CChangeSettingsDlg(const CChangeSettingsDlg&) = delete;
  CChangeSettingsDlg& operator=(const CChangeSettingsDlg&) = delete;

  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  // A changed number that translates becomes the override, and what it
  // showed the starting point of the next dialog of the run.
  void OnOK() override;
  void OnCancel() override;

  // The number as configured, before translation.
  const std::string& DialString() const { return dialString_; }
  bool UsesDialingRules() const { return useDialingRules_; }

  // The number last accepted in this process, as it was shown.
  static std::string AcceptedNumber();
  // Forgets it, as at the start of a run (tests).
  static void ForgetAcceptedNumber();

 private:
  void readEntryNumber(const std::string& entry);
  // The locations into the list, the current one selected.
  void fillLocations();
  // The locations as the line application lists them; nullopt after a
  // logged failure.
  std::optional<std::vector<std::uint8_t>> translateCaps();
  void chooseLocation(const std::string& name);
  void locationChosen();
  void sizeDroppedList();
  void dialingProperties();
  // Shows the number through the current location; 0 or the telephony
  // failure, which is logged.
  plat::LONG translate();
  plat::LONG translateAddress(const std::string& number);
  void logTapi(plat::LONG result, const char* call);

  std::string connection_;
  bool rasMode_;
  std::u16string& dialOverride_;
  std::string dialString_;
  bool useDialingRules_ = true;
  std::string displayable_;
  std::string dialable_;
  bool overrideSet_ = false;
  bool initialising_ = false;
  plat::HLINEAPP app_ = 0;
  plat::Module ras_;
  CTrace trace_{"ZANDIAL"};
};

}  // namespace zandial
