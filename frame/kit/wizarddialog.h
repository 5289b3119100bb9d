#pragma once
// The frame of a driver's configuration wizard: Back, Next/Finish and
// Cancel around a chain of panels shown one at a time. The dialog ends with
// 0 (Finish: every panel saved), 1 (Back on the first panel, nothing saved)
// or 4 (Cancel confirmed).
//
// Threads: used on the user-interface thread that runs the dialog only.
#include <cstdint>

#include "kit/kitids.h"
#include "zansfc/zansfc.h"

class WizardPanel;

class WizardDialog : public CDialog {
 public:
  // resources: the module holding the template and the strings; null means
  // the driver library. No panels yet, finish flag clear.
  WizardDialog(unsigned templateId, CWnd* parent, plat::HMODULE resources);
  ~WizardDialog() override;

  using CDialog::Create;
  int Create(const char* className, const char* title, std::uint32_t style, const plat::Rect& rect, CWnd* parent,
             unsigned id) override;
  void OnActivate(unsigned state, CWnd* other, int minimized) override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void EndDialog(int result) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInitDialog() override;

  // ---- Added virtual operations, in slot order ----
  virtual bool AllComplete();
  virtual void SaveAll();
  virtual void SetFinish(bool finish);

  // Enables the Next button exactly when enable is true.
  void EnableNext(bool enable);

  // The chain: the driver's OnInitDialog sets the first panel.
  void SetFirstPanel(WizardPanel* panel) { m_firstPanel = panel; }
  WizardPanel* GetFirstPanel() const { return m_firstPanel; }
  WizardPanel* GetCurrentPanel() const { return m_currentPanel; }
  bool IsFinish() const { return m_finish; }
  CWnd* GetParentWindow() const { return m_parentWnd; }

 protected:
  // The Next button's caption from a string of the resources.
  void setNextCaption(unsigned stringId);
  // The window to give help for: the frame's.
  void help(int control);

  WizardPanel* m_firstPanel = nullptr;
  WizardPanel* m_currentPanel = nullptr;
  bool m_finish = false;
  CWnd* m_parentWnd = nullptr;
};
