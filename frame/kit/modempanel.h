#pragma once
// The wizard panel that chooses the modem line ("SerialPort") from the
// telephony layer's data-modem lines and, on Next, merges the chosen
// modem's profile from "modems.ini" into the interface section.
#include <cstdint>
#include <string>
#include <vector>

#include "kit/wizardpanel.h"

class ZANConfig;

class ModemPanel : public WizardPanel {
 public:
  // configuration: the interface section's, not owned. kind: NetworkKind.
  ModemPanel(ZANConfig* configuration, WizardDialog* owner, int kind, plat::HMODULE resources);
  ~ModemPanel() override;

  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  bool LeaveForward() override;
  bool LeaveBack() override;
  void Save() override;

  const char* GetModemName() const { return m_modemName; }
  int GetKind() const { return m_kind; }

  // Fills the combo box with the telephony layer's data-modem lines.
  void FillModemList();

 protected:
  // Writes "SerialPort" from the modem name.
  void writeSerialPort();
  // Runs the configured modem set-up program, then lists the lines again.
  void addModem();
  std::vector<std::string> setupCommand(std::string* why) const;

  ZANConfig* m_config;
  char m_modemName[128] = {};
  int m_kind;
};
