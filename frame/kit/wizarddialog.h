#pragma once
// One frame serves every driver's wizard, so the drivers only write their
// panels. Its end code tells the caller whether anything was stored:
// 0 after Finish saved the panels, 1 when the user backed out of the first
// panel and 4 after a confirmed Cancel, neither of which saves.
//
// Threads: used on the user-interface thread that runs the dialog only.
#include <cstdint>

#include "kit/kitids.h"
#include "zansfc/zansfc.h"

class WizardPanel;

class WizardDialog : public CDialog {
 public:
  // A driver may bring its own template and texts; without a module the
  // driver library's own are used.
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

  // Virtual so that a driver's frame can judge completeness, save and
  // switch Next to Finish its own way.
  virtual bool AllComplete();
  virtual void SaveAll();
  virtual void SetFinish(bool finish);

  void EnableNext(bool enable);

  // Set by the driver once its panels are chained.
  void SetFirstPanel(WizardPanel* panel) { m_firstPanel = panel; }
  WizardPanel* GetFirstPanel() const { return m_firstPanel; }
  WizardPanel* GetCurrentPanel() const { return m_currentPanel; }
  bool IsFinish() const { return m_finish; }
  CWnd* GetParentWindow() const { return m_parentWnd; }

 protected:
  // Next turns into Finish on the last panel; the caption follows it.
  void setNextCaption(unsigned stringId);
  // Help is asked for on the frame, whichever panel is shown.
  void help(int control);

  WizardPanel* m_firstPanel = nullptr;
  WizardPanel* m_currentPanel = nullptr;
  bool m_finish = false;
  CWnd* m_parentWnd = nullptr;
};
