/*
 * Runs a configuration wizard as a chain of WizardPanel objects inside one dialog frame.
 * OnInitDialog starts on the panel given to SetFirstPanel. Next (OnOK) and Back (in
 * ProcessMessage) move m_currentPanel along GetNext/GetPrev, hiding the old panel and showing the
 * new one. Next becomes Finish when the current panel has no successor, and pressing Finish saves
 * every panel. m_firstPanel is read only in OnInitDialog, so it must be set before the dialog
 * initialises.
 */
#include "kit/wizarddialog.h"

#include "kit/dialogtools.h"
#include "kit/rdnconfig.h"
#include "kit/wizardpanel.h"
#include "plat/resource.h"
#include "plat/ui_answer.h"
#include "zan/libservices.h"

// parent is kept in m_parentWnd so that OnInitDialog can place the frame over it.
WizardDialog::WizardDialog(unsigned templateId, CWnd* parent, plat::HMODULE resources)
    : CDialog(resources, templateId, parent), m_parentWnd(parent) {
  // A window of this library is counted under its application object.
  if (const plat::HMODULE own = kit::ModuleInstance()) m_hInstance = own;
}

WizardDialog::~WizardDialog() = default;

// Kit windows are made from templates only.
int WizardDialog::Create(const char*, const char*, std::uint32_t, const plat::Rect&, CWnd*, unsigned) { return 0; }

void WizardDialog::OnActivate(unsigned, CWnd*, int) {}

void WizardDialog::EndDialog(int result) { CDialog::EndDialog(result); }

void WizardDialog::setNextCaption(unsigned stringId) {
  char caption[kit::kCaptionChars + 1] = {};
  // The buffer is zero-filled and one char longer than kit::kCaptionChars.
  plat::LoadString(GetResources(), stringId, caption, sizeof caption);
  SetWindowTextA(GetDlgItem(kit::IDC_WIZARD_NEXT), caption);
}

void WizardDialog::EnableNext(bool enable) { plat::enableWindow(GetDlgItem(kit::IDC_WIZARD_NEXT), enable); }

// OnOK reads m_finish to choose between saving everything and stepping forward.
void WizardDialog::SetFinish(bool finish) {
  setNextCaption(finish ? kit::IDS_FINISH : kit::IDS_NEXT);
  m_finish = finish;
}

void WizardDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  // Over the caller's window, where the wizard replaces what it showed.
  if (m_parentWnd != nullptr && m_parentWnd->m_hWnd != 0) {
    const plat::Rect p = plat::getWindowRect(m_parentWnd->m_hWnd);
    // Moves the frame to the parent's top-left corner; the frame's own size is kept.
    plat::setWindowPos(m_hWnd, p.left, p.top, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
  }
  plat::showWindow(m_hWnd, plat::SW_SHOW);
  m_currentPanel = m_firstPanel;
  // A chain of one panel starts as Finish; with no panels Next stays disabled.
  if (m_currentPanel != nullptr && m_currentPanel->GetNext() == nullptr) SetFinish(true);
  EnableNext(m_currentPanel != nullptr && m_currentPanel->IsComplete());
}

bool WizardDialog::AllComplete() {
  for (WizardPanel* p = m_firstPanel; p != nullptr; p = p->GetNext())
    if (!p->IsComplete()) return false;
  return true;
}

// Saves in chain order, including panels the user never reached.
void WizardDialog::SaveAll() {
  for (WizardPanel* p = m_firstPanel; p != nullptr; p = p->GetNext()) p->Save();
}

void WizardDialog::OnOK() {
  if (m_finish) {
    SaveAll();
    EndDialog(0);
    return;
  }
  // Next does nothing on the last panel, with no panel, or when the panel refuses in LeaveForward.
  if (m_currentPanel == nullptr || m_currentPanel->GetNext() == nullptr || !m_currentPanel->LeaveForward()) return;
  m_currentPanel->Hide();
  m_currentPanel = m_currentPanel->GetNext();
  // Reaching the last panel switches the button to Finish before that panel is shown.
  if (m_currentPanel->GetNext() == nullptr) SetFinish(true);
  m_currentPanel->Show();
  // Next is enabled only if the new panel already reports itself complete.
  EnableNext(m_currentPanel->IsComplete());
}

void WizardDialog::OnCancel() {
  char question[256] = {};
  char caption[kit::kCaptionChars + 1] = {};
  plat::LoadString(GetResources(), kit::IDS_CANCEL_QUESTION, question, sizeof question);
  plat::LoadString(GetResources(), kit::IDS_CANCEL_CAPTION, caption, sizeof caption);
  // Only a Yes ends the wizard, with 4; No leaves it open.
  if (plat::messageBox(m_hWnd, question, caption, plat::MB_ICONERROR | plat::MB_YESNO) == plat::IDYES) EndDialog(4);
}

void WizardDialog::help(int control) {
  ZanHelp(m_hWnd, kit::kHelpComponent, ZANHELP_CONTEXTPOPUP, static_cast<unsigned long>(control));
}

plat::LRESULT WizardDialog::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_COMMAND || message == plat::WM_CLOSE) {
    // The control id is the low 16 bits of wParam.
    switch (static_cast<int>(wParam & 0xFFFF)) {
      case plat::IDOK:
      case kit::IDC_WIZARD_NEXT: OnOK(); return 1;
      case kit::IDC_WIZARD_BACK: {
        if (m_currentPanel == nullptr) {
          EndDialog(1);
          return 1;
        }
        // A false from LeaveBack keeps the user on the current panel.
        if (!m_currentPanel->LeaveBack()) return 1;
        WizardPanel* prev = m_currentPanel->GetPrev();
        if (prev == nullptr) {
          EndDialog(1);
          return 1;
        }
        // Leaving the last panel turns Finish back into Next. Next is enabled unconditionally
        // because the earlier panel was already passed once.
        if (m_currentPanel->GetNext() == nullptr) SetFinish(false);
        EnableNext(true);
        m_currentPanel->Hide();
        m_currentPanel = prev;
        m_currentPanel->Show();
        return 1;
      }
      case kit::IDC_WIZARD_RESERVED: return 1;
      // Returning 0 leaves the message to default handling.
      default: return 0;
    }
  }
  if (message == plat::WM_HELP) {
    const int id = kit::HelpControl(lParam);
    // Help on the frame's own buttons is swallowed with no popup.
    if (id == plat::IDCANCEL || id == kit::IDC_WIZARD_NEXT || id == kit::IDC_WIZARD_BACK) return 1;
    const unsigned panel = m_currentPanel != nullptr ? m_currentPanel->GetDialogId() : 0;
    if (panel == kit::IDD_MODEM_PANEL) {
      // The combo's label opens the combo's topic.
      if (id == kit::IDC_MODEM_COMBO || id == kit::IDC_MODEM_LABEL) help(kit::IDC_MODEM_COMBO);
      else if (id == kit::IDC_ADD_MODEM) help(kit::IDC_ADD_MODEM);
    } else if (panel == 239) {
      help(239);
    }
    // Returns 1 even when no topic matched.
    return 1;
  }
  return 0;
}
