#pragma once
// The property page that shows the interface's configured modem line.
#include <cstdint>

#include "kit/childpage.h"

class SerialPortPage : public ChildPage {
 public:
  // Reads "SerialPort" of the configuration's current section.
  SerialPortPage(ZANConfig* configuration, CWnd* host, int kind);

  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;

  const char* GetModemName() const { return m_modemName; }
  int GetKind() const { return m_kind; }

 protected:
  char m_modemName[128] = {};
  int m_kind;
};
