#pragma once
// The one setting a Mobitex interface needs beyond the modem is the
// gateway's MAN (GWMAN): the wizard asks for it and the property page
// changes it later; the modem line is the kit's business.
#include <cstdint>

#include "kit/childpage.h"
#include "kit/wizardpanel.h"

class ZANConfig;

namespace mbxui {

// Templates, controls and strings of the language resource library.
constexpr unsigned IDD_GWMAN_PANEL = 108;
constexpr unsigned IDD_GWMAN_PAGE = 151;
constexpr int IDC_GWMAN_LABEL = 1000;
constexpr int IDC_GWMAN = 1001;
constexpr unsigned IDS_GWMAN_INVALID = 6;
constexpr unsigned IDS_GWMAN_CAPTION = 7;
constexpr unsigned IDS_SERIAL_PAGE_TITLE = 8;
constexpr unsigned IDS_GWMAN_PAGE_TITLE = 9;
constexpr unsigned IDS_WIZARD_TITLE = 61207;
// The Mobitex component of the help file.
constexpr std::uint32_t kHelpComponent = 70000;

}  // namespace mbxui

class GwmanPanel : public SavingPanel {
 public:
  // configuration: the module's, with the interface section selected.
  GwmanPanel(ZANConfig* configuration, WizardDialog* owner, plat::HMODULE resources);

  void Show() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  void Save() override;

  std::uint32_t GetGatewayMan() const { return m_gatewayMan; }

 private:
  ZANConfig* m_config;
  std::uint32_t m_gatewayMan = 0;
  // While the stored MAN is put into the edit: no message box for it.
  bool m_loading = false;
};

class GwmanPage : public ChildPage {
 public:
  GwmanPage(ZANConfig* configuration, CWnd* host);

  void OnInitDialog() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  // 1 (after the message box) when the edit holds no gateway MAN; else 0.
  int Validate() override;
  void Save() override;

  std::uint32_t GetGatewayMan() const { return m_gatewayMan; }

 private:
  std::uint32_t m_gatewayMan = 0;
};
