#pragma once
// What a DataTAC user must set besides the modem: the user header and the
// network version. The wizard asks for them once and the property page
// changes them later, on the same keys; the modem line is the kit's
// business.
#include <cstdint>

#include "dtuisettings.h"
#include "kit/childpage.h"
#include "kit/wizardpanel.h"

class ZANConfig;

namespace dtui {

// Templates, controls and strings of the language resource library.
constexpr unsigned IDD_DT_PANEL = 344;
constexpr unsigned IDD_DT_PAGE = 346;
constexpr int IDC_USER_HEADER = 1081;
constexpr int IDC_NETWORK_VERSION = 1082;
constexpr int IDC_PAGE_USER_HEADER_LABEL = 1083;
constexpr int IDC_NETWORK_VERSION_LABEL = 1084;
constexpr int IDC_PANEL_USER_HEADER_LABEL = 1085;
constexpr unsigned IDS_SERIAL_PAGE_TITLE = 342;
constexpr unsigned IDS_DT_PAGE_TITLE = 343;
constexpr unsigned IDS_WIZARD_TITLE = 61208;
// The DataTAC component of the help file.
constexpr std::uint32_t kHelpComponent = 60000;

}  // namespace dtui

class DTConfigPanel : public SavingPanel {
 public:
  // configuration: the module's, with the interface section selected.
  DTConfigPanel(ZANConfig* configuration, WizardDialog* owner, plat::HMODULE resources);

  void Show() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  void Save() override;

  const dtui::Settings& GetSettings() const { return m_settings; }

 private:
  ZANConfig* m_config;
  dtui::Settings m_settings;
};

class DTConfigPage : public ChildPage {
 public:
  // Reads the keys, PMR too, when made; placing and showing are the kit's.
  DTConfigPage(ZANConfig* configuration, CWnd* host);

  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  void Save() override;

  const dtui::Settings& GetSettings() const { return m_settings; }

 private:
  dtui::Settings m_settings;
};
