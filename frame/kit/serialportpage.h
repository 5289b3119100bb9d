#pragma once
// A read-only page: after the wizard, the user sees here which modem line
// the interface was set up on.
#include <cstdint>

#include "kit/childpage.h"

class SerialPortPage : public ChildPage {
 public:
  // Takes the line name once, at construction: the page only shows it.
  SerialPortPage(ZANConfig* configuration, CWnd* host, int kind);

  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;

  const char* GetModemName() const { return m_modemName; }
  int GetKind() const { return m_kind; }

 protected:
  char m_modemName[128] = {};
  int m_kind;
};
