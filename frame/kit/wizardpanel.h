#pragma once
// One panel of a configuration wizard: a modeless dialog made a hidden
// child of the frame at (165, 50) and shown when it becomes current. The
// panels of a wizard form a chain (SetNext/SetPrev); the frame's destructor
// deletes the chain.
#include <cstdint>
#include <memory>

#include "kit/kitids.h"
#include "zansfc/zansfc.h"

class CTrace;
class WizardDialog;

class WizardPanel : public CDialog {
 public:
  // resources: the module holding the template; null means the driver
  // library.
  WizardPanel(unsigned templateId, WizardDialog* owner, plat::HMODULE resources);
  ~WizardPanel() override;

  using CDialog::Create;
  int Create(const char* className, const char* title, std::uint32_t style, const plat::Rect& rect, CWnd* parent,
             unsigned id) override;
  void OnActivate(unsigned state, CWnd* other, int minimized) override;
  // Shows the panel where it is, size kept.
  void Show() override;
  void Hide() override;
  void EndDialog(int result) override;
  void OnInitDialog() override;

  // ---- Added virtual operations, in slot order ----
  // Asked before the frame moves on (Next) or back; false keeps the panel.
  virtual bool LeaveForward();
  virtual bool LeaveBack();
  // Deletes every panel after this one.
  virtual void DestroyChain();
  virtual bool IsComplete();
  // Writes the panel's settings.
  virtual void Save() = 0;
  // Makes the panel's window: hidden, a child of the frame at (165, 50).
  virtual void CreatePanel();

  WizardPanel* GetNext() const { return m_next; }
  WizardPanel* GetPrev() const { return m_prev; }
  void SetNext(WizardPanel* next) { m_next = next; }
  void SetPrev(WizardPanel* prev) { m_prev = prev; }
  void SetComplete(bool complete) { m_complete = complete; }
  unsigned GetDialogId() const { return m_dialogId; }
  WizardDialog* GetOwner() const { return m_owner; }

 protected:
  WizardDialog* m_owner;
  bool m_complete = false;
  std::unique_ptr<CTrace> m_trace;
  WizardPanel* m_prev = nullptr;
  WizardPanel* m_next = nullptr;
  unsigned m_dialogId;
};

// A panel whose input is kept when the user goes Back: it saves first.
class SavingPanel : public WizardPanel {
 public:
  using WizardPanel::WizardPanel;
  bool LeaveBack() override;
};
