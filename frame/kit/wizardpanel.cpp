/*
 * Provides the panel side of the wizard. CreatePanel turns each WizardPanel's template into a
 * hidden child window of its owning WizardDialog. The owner then drives the panel through Show,
 * Hide, LeaveForward/LeaveBack, IsComplete and Save. Panels link through m_next/m_prev, and
 * DestroyChain deletes everything after a panel. By default a panel lets the user leave either way
 * and reports m_complete, which starts false. FinishPanel switches its owner to Finish whenever it
 * is shown.
 */
#include "kit/wizardpanel.h"

#include "kit/finishpanel.h"
#include "kit/rdnconfig.h"
#include "kit/wizarddialog.h"
#include "zan/trace.h"

WizardPanel::WizardPanel(unsigned templateId, WizardDialog* owner, plat::HMODULE resources)
    : CDialog(resources, templateId, nullptr),
      m_owner(owner),
      m_trace(std::make_unique<CTrace>("WizardPanel")),
      m_dialogId(templateId) {
  // A window of this library is counted under its application object.
  if (const plat::HMODULE own = kit::ModuleInstance()) m_hInstance = own;
}

WizardPanel::~WizardPanel() = default;

// Windows come only from the template through CreatePanel.
int WizardPanel::Create(const char*, const char*, std::uint32_t, const plat::Rect&, CWnd*, unsigned) { return 0; }
void WizardPanel::OnActivate(unsigned, CWnd*, int) {}
void WizardPanel::Show() { plat::showWindow(m_hWnd, plat::SW_SHOW); }
void WizardPanel::Hide() { plat::showWindow(m_hWnd, plat::SW_HIDE); }
void WizardPanel::EndDialog(int result) { CDialog::EndDialog(result); }
void WizardPanel::OnInitDialog() { CDialog::OnInitDialog(); }
bool WizardPanel::LeaveForward() { return true; }
bool WizardPanel::LeaveBack() { return true; }
bool WizardPanel::IsComplete() { return m_complete; }

// Saves before going Back and never keeps the user on the panel.
bool SavingPanel::LeaveBack() {
  Save();
  return true;
}

// Recursion deletes from the tail backwards; the panel itself is not deleted.
void WizardPanel::DestroyChain() {
  if (m_next == nullptr) return;
  m_next->DestroyChain();
  delete m_next;
  m_next = nullptr;
}

void WizardPanel::CreatePanel() {
  // The focus is restored at the end, after the new window is made.
  const plat::HWND focus = plat::getFocus();
  if (!CDialog::Create(m_dialogId, nullptr)) {
    // On failure only a trace line is written and the steps below are skipped.
    m_trace->TraceDetail("WizardPanel", "CreatePanel: no template %u", m_dialogId);
    return;
  }
  plat::showWindow(m_hWnd, plat::SW_HIDE);
  auto style = static_cast<std::uint32_t>(plat::getWindowLong(m_hWnd, plat::GWL_STYLE));
  // Clears both popup and child, then sets child, so the window is a child whatever the template
  // declared, before setParent attaches it to the frame.
  style &= ~(plat::WS_POPUP | plat::WS_CHILD);
  style |= plat::WS_CHILD;
  plat::setWindowLong(m_hWnd, plat::GWL_STYLE, static_cast<plat::LPARAM>(style));
  if (m_owner != nullptr) plat::setParent(m_hWnd, m_owner->m_hWnd);
  // SWP_HIDEWINDOW keeps the panel hidden until its owner calls Show.
  plat::setWindowPos(m_hWnd, kit::kPanelX, kit::kPanelY, 0, 0,
                     plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE | plat::SWP_HIDEWINDOW);
  if (focus != 0) plat::setFocus(focus);
}

// ---- FinishPanel ----

FinishPanel::FinishPanel(WizardDialog* owner, unsigned templateId, plat::HMODULE resources)
    : WizardPanel(templateId, owner, resources) {}

// Sets Finish, enables Next and marks itself complete before the window appears.
void FinishPanel::Show() {
  if (m_owner != nullptr) {
    m_owner->SetFinish(true);
    m_owner->EnableNext(true);
  }
  SetComplete(true);
  plat::setFocus(m_hWnd);
  WizardPanel::Show();
}

void FinishPanel::OnInitDialog() { WizardPanel::OnInitDialog(); }
// Writes nothing, so SaveAll passes over it.
void FinishPanel::Save() {}
