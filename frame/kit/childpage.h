#pragma once
// A driver's property page: a child dialog that lives in another program's
// host window, so it places itself below the host's tab strip rather than
// being laid out by it.
#include <cstdint>
#include <memory>

#include "kit/kitids.h"
#include "zansfc/zansfc.h"

class ZANConfig;

class ChildPage : public CDialog {
 public:
  // configuration: the interface section's, not owned (may be null). The
  // module's configuration is read through a copy on its current section.
  // resources: null means the driver library.
  ChildPage(unsigned templateId, CWnd* host, ZANConfig* configuration, plat::HMODULE resources);
  ChildPage(unsigned templateId, CWnd* host, plat::HMODULE resources);
  ~ChildPage() override;

  using CDialog::Create;
  int Create(const char* className, const char* title, std::uint32_t style, const plat::Rect& rect, CWnd* parent,
             unsigned id) override;
  void Show() override;
  void Hide() override;
  void EndDialog(int result) override;
  void OnInitDialog() override;

  // ---- Added virtual operations, in slot order ----
  // Checks the page's input before it is applied; 0 in the base.
  virtual int Validate();
  // Applies the page's input; nothing in the base.
  virtual void Apply();
  // Makes the page's window hidden at (0, 25) as a child of the host.
  virtual void CreatePage();
  // Writes the page's keys; nothing in the base.
  virtual void Save();

  ZANConfig* GetConfig() const { return m_config; }
  CWnd* GetHost() const { return m_host; }
  unsigned GetDialogId() const { return m_dialogId; }

 protected:
  // A click on the page's Help button asks for the page's help as F1 on the
  // button does: WM_HELP for the button, to this page. True when it was one.
  bool HelpButtonClicked(std::uint32_t message, plat::WPARAM wParam);

  ZANConfig* m_config;
  CWnd* m_host;
  unsigned m_dialogId;
  bool m_holdsModuleConfig = false;

 private:
  std::unique_ptr<ZANConfig> m_ownConfig;
};
