#pragma once
// The NORCOM driver's configuration: the wizard's MAN and X.121 panels and
// the NORCOM settings page. Values are held to the rules of
// norcomsettings.h before Next or a save, so the driver accepts them at its
// next start.
//
// Threads: the user-interface thread that runs the wizard or hosts the page.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kit/childpage.h"
#include "kit/wizardpanel.h"

class ZANConfig;

namespace norcom {

constexpr unsigned IDD_MAN_PANEL = 384;
constexpr unsigned IDD_SETTINGS_PAGE = 385;
constexpr unsigned IDD_X121_PANEL = 388;

constexpr unsigned IDS_SETTINGS_PAGE = 380;
constexpr unsigned IDS_INVALID_TEXT = 381;
constexpr unsigned IDS_INVALID_CAPTION = 382;
constexpr unsigned IDS_SERIAL_PAGE = 383;
constexpr unsigned IDS_WIZARD_TITLE = 61206;

constexpr std::uint32_t kHelpComponent = 80000;

enum : int {
  IDC_GATEWAY_LABEL = 1011,
  IDC_TERMINAL_LABEL = 1114,
  IDC_X121_LABEL = 1116,
  IDC_TERMINAL_MAN = 1133,
  IDC_GATEWAY_MAN = 1134,
  IDC_X121 = 1135,
  IDC_PAGE_TERMINAL_LABEL = 1139,
  IDC_PAGE_GATEWAY_LABEL = 1140,
  IDC_PAGE_X121_LABEL = 1141,
};

// One text field of the NORCOM settings: its key and edit, the edit's limit,
// the rule the driver holds the value to, and the labels (on the wizard's
// panel and on the page) that give the field's help.
struct Field {
  const char16_t* key;
  int control;
  std::size_t chars;
  bool (*ok)(std::string_view text);
  int panelLabel;
  int pageLabel;
};

// A wizard panel of NORCOM fields: complete while every field holds a value
// the driver accepts.
class FieldPanel : public SavingPanel {
 public:
  void OnInitDialog() override;
  void Show() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void Save() override;

 protected:
  // fields: static; focus: the edit that has the focus when shown.
  FieldPanel(unsigned templateId, ZANConfig* configuration, WizardDialog* owner, std::span<const Field> fields,
             int focus);
  void update();
  ZANConfig* m_config;
  std::span<const Field> m_fields;
  int m_focus;
};

class ManPanel : public FieldPanel {
 public:
  ManPanel(ZANConfig* configuration, WizardDialog* owner);
};

class X121Panel : public FieldPanel {
 public:
  X121Panel(ZANConfig* configuration, WizardDialog* owner);
};

class NorcomSettingsPage : public ChildPage {
 public:
  NorcomSettingsPage(ZANConfig* configuration, CWnd* host);
  void Show() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  int Validate() override;
  void CreatePage() override;
  void Save() override;
};

}  // namespace norcom
