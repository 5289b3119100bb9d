// The dial-up driver's configuration wizard and property pages.
#include "psconfigui.h"

#include <memory>
#include <vector>

#include "kit/dialogtools.h"
#include "kit/finishpanel.h"
#include "kit/modempanel.h"
#include "kit/rdnconfig.h"
#include "kit/serialportpage.h"
#include "kit/wizarddialog.h"
#include "plat/types.h"
#include "plat/ui_answer.h"
#include "plat/winconst.h"
#include "psdialnumber.h"
#include "rdn.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

namespace dialup {
namespace {

// Property pages read each local text key with at most this many characters and cut what they save
// to the same length.
constexpr std::size_t kPageTextChars = 63;

// A key's text, at most chars characters; nothing when it cannot be read.
bool readKey(ZANConfig* cfg, const char16_t* key, std::size_t chars, std::string& out) {
  // A null configuration reads as an absent key.
  return cfg != nullptr && kit::ReadKey(*cfg, key, chars, out);
}

// Gives fallback both when the configuration is null and when the read fails, so an unreadable key
// looks like an absent one.
std::uint32_t readNumber(ZANConfig* cfg, const char16_t* key, std::uint32_t fallback) {
  std::uint32_t v = 0;
  return cfg != nullptr && cfg->GetValue(key, v) == ZANCFG_OK ? v : fallback;
}

// Does nothing without a configuration; SetString's result is not looked at.
void writeKey(ZANConfig* cfg, const char16_t* key, const std::string& value) {
  if (cfg != nullptr) cfg->SetString(key, value.c_str());
}

// Flags are stored as the text "1" or "0".
void writeFlag(ZANConfig* cfg, const char16_t* key, bool on) { writeKey(cfg, key, on ? "1" : "0"); }

// The low bound goes in wParam and the high bound in lParam.
void spinRange(plat::HWND dlg, int spin, int low, int high) {
  plat::sendDlgItemMessage(dlg, spin, plat::UDM_SETRANGE32, static_cast<plat::WPARAM>(low), high);
}

void spinPos(plat::HWND dlg, int spin, std::uint32_t pos) {
  plat::sendDlgItemMessage(dlg, spin, plat::UDM_SETPOS32, 0, static_cast<plat::LPARAM>(pos));
}

void check(plat::HWND dlg, int control, bool on) {
  plat::checkDlgButton(dlg, control, on ? plat::BST_CHECKED : plat::BST_UNCHECKED);
}

// A decimal number no greater than high: what the driver reads back as the
// same number.
bool numberIn(const std::string& text, std::uint32_t high) {
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return std::stoul(text) <= high;
}

void help(plat::HWND window, unsigned id, ZANHELP_COMMAND command) {
  ZanHelp(window, kHelpComponent, command, id);
}

// Returns a raw panel whose window already exists; it belongs to whatever chain it is linked into,
// and it must not be created a second time.
template <typename T>
T* makePanel(ZANConfig* cfg, WizardDialog* owner) {
  auto* p = new T(cfg, owner);
  p->CreatePanel();
  return p;
}

// A null b simply ends the chain after a.
void link(WizardPanel* a, WizardPanel* b) {
  a->SetNext(b);
  if (b != nullptr) b->SetPrev(a);
}

// The frame moves on only from a panel that has a next one, so a call-back
// choice always comes with the tail that its "off" answer keeps.
WizardPanel* newCallBackChoice(ZANConfig* cfg, WizardDialog* owner);

}  // namespace

// ------------------------------------------------------------------ panels

DialPanel::DialPanel(unsigned templateId, ZANConfig* configuration, WizardDialog* owner)
    : SavingPanel(templateId, owner, kit::Resources()), m_config(configuration) {}

// Only WM_HELP is answered, with 1; every other message gets 0. A zero lParam or a control that
// helpFor does not list gets no help but is still consumed.
plat::LRESULT DialPanel::ProcessMessage(std::uint32_t message, plat::WPARAM, plat::LPARAM lParam) {
  if (message != plat::WM_HELP) return 0;
  const unsigned id = lParam != 0 ? helpFor(kit::HelpControl(lParam)) : 0;
  // Help is shown on the frame's window; an unlisted control gets none.
  if (id != 0) help(m_owner != nullptr ? m_owner->m_hWnd : m_hWnd, id, ZANHELP_CONTEXTPOPUP);
  return 1;
}

std::string DialPanel::text(int control) const { return plat::getDlgItemText(m_hWnd, control); }

bool DialPanel::checked(int control) const { return plat::isDlgButtonChecked(m_hWnd, control) == plat::BST_CHECKED; }

// Focus goes to the first empty edit in order; when none is empty, it goes to the last one listed.
// Example: with only the area empty among country, area and number, the area gets focus. An empty
// list sets no focus.
void DialPanel::focusFirstEmpty(std::initializer_list<int> controls) {
  int target = 0;
  for (const int c : controls) {
    target = c;
    if (text(c).empty()) break;
  }
  if (target != 0) plat::setFocus(GetDlgItem(target));
}

NumberPanel::NumberPanel(unsigned templateId, ZANConfig* configuration, WizardDialog* owner,
                         const NumberEdits& edits)
    : DialPanel(templateId, configuration, owner), m_edits(edits) {}

// The wizard does not read stored keys here. When a current location is known, the area edit gets
// its city and the country edit its country.
void NumberPanel::OnInitDialog() {
  DialPanel::OnInitDialog();
  kit::LimitText(m_hWnd, countryEdit(), m_edits.countryChars);
  kit::LimitText(m_hWnd, areaEdit(), m_edits.areaChars);
  kit::LimitText(m_hWnd, numberEdit(), m_edits.numberChars);
  std::string country, city;
  if (currentLocation(country, city)) {
    plat::setDlgItemText(m_hWnd, areaEdit(), city);
    plat::setDlgItemText(m_hWnd, countryEdit(), country);
  }
}

// Complete only when all three edits hold text and the optional fits check accepts them; Next
// follows the result.
void NumberPanel::update() {
  const std::string c = text(countryEdit()), a = text(areaEdit()), n = text(numberEdit());
  SetComplete(!c.empty() && !a.empty() && !n.empty() && (m_edits.fits == nullptr || m_edits.fits(c, a, n)));
  if (m_owner != nullptr) m_owner->EnableNext(IsComplete());
}

// update runs first, so Next is right as soon as the panel appears.
void NumberPanel::Show() {
  update();
  focusFirstEmpty({countryEdit(), areaEdit(), numberEdit()});
  DialPanel::Show();
}

// The low word of wParam is the control id and the high word the notification. The id range test
// relies on the three edits being consecutive, which each subclass checks with a static_assert.
// Every WM_COMMAND returns the configured commandResult: 1 for the dial number panel, 0 for the
// local number panel.
plat::LRESULT NumberPanel::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_COMMAND) {
    const int control = static_cast<int>(wParam & 0xFFFF);
    if ((wParam >> 16) == plat::EN_CHANGE && control >= countryEdit() && control <= numberEdit()) update();
    return m_edits.commandResult;
  }
  return DialPanel::ProcessMessage(message, wParam, lParam);
}

// A label and its edit share the edit's id as help id: label A goes with the area, B with the
// country, C with the number.
unsigned NumberPanel::helpFor(int c) const {
  if (c == IDC_LABEL_A || c == areaEdit()) return static_cast<unsigned>(areaEdit());
  if (c == IDC_LABEL_B || c == countryEdit()) return static_cast<unsigned>(countryEdit());
  if (c == IDC_LABEL_C || c == numberEdit()) return static_cast<unsigned>(numberEdit());
  return 0;
}

// Three edit limits from the dial-number constants, no fits check, and 1 as the WM_COMMAND result.
DialNumberPanel::DialNumberPanel(ZANConfig* configuration, WizardDialog* owner)
    : NumberPanel(IDD_DIAL_NUMBER_PANEL, configuration, owner,
                  {IDC_COUNTRY, kCountryChars, kAreaChars, kNumberChars, nullptr, 1}) {
  static_assert(IDC_AREA == IDC_COUNTRY + 1 && IDC_NUMBER == IDC_COUNTRY + 2);
}

// The three parts go through composeDialString into one DialString key.
void DialNumberPanel::Save() {
  writeKey(m_config, u"DialString", composeDialString({text(IDC_COUNTRY), text(IDC_AREA), text(IDC_NUMBER)}));
}

ChoicePanel::ChoicePanel(unsigned templateId, ZANConfig* configuration, WizardDialog* owner, const Choice& choice)
    : DialPanel(templateId, configuration, owner), m_choice(choice) {}

// A non-zero stored value checks the on button; an absent or zero one checks off.
void ChoicePanel::OnInitDialog() {
  DialPanel::OnInitDialog();
  const bool on = readNumber(m_config, m_choice.key, 0) != 0;
  check(m_hWnd, on ? m_choice.on : m_choice.off, true);
}

void ChoicePanel::Show() {
  SetComplete(true);
  // Either answer leads on: this is never the last panel.
  if (m_owner != nullptr) {
    m_owner->SetFinish(false);
    m_owner->EnableNext(true);
  }
  plat::setFocus(GetDlgItem(isOn() ? m_choice.on : m_choice.off));
  DialPanel::Show();
}

// Every control of the panel gets the panel's own help page.
unsigned ChoicePanel::helpFor(int c) const {
  return c == m_choice.on || c == m_choice.off || c == m_choice.label ? GetDialogId() : 0;
}

ShortHoldChoicePanel::ShortHoldChoicePanel(ZANConfig* configuration, WizardDialog* owner)
    : ChoicePanel(IDD_SHORT_HOLD_CHOICE_PANEL, configuration, owner,
                  {u"short-hold-timeout", IDC_SHORT_HOLD_ON, IDC_SHORT_HOLD_OFF, IDC_LABEL_B}) {}

// On: if a time panel already follows, the chain is kept with its entries. Otherwise, after
// DestroyChain, a time panel and a fresh call-back choice with its finish panel are linked in.
bool ShortHoldChoicePanel::LeaveForward() {
  if (isOn()) {
    if (dynamic_cast<ShortHoldPanel*>(GetNext()) != nullptr) return true;
    DestroyChain();
    auto* time = makePanel<ShortHoldPanel>(m_config, m_owner);
    WizardPanel* callBack = newCallBackChoice(m_config, m_owner);
    link(this, time);
    link(time, callBack);
    return true;
  }
  // Off: the call-back choice follows at once; what stood between goes.
  WizardPanel* p = GetNext();
  while (p != nullptr && dynamic_cast<CallBackChoicePanel*>(p) == nullptr) {
    WizardPanel* next = p->GetNext();
    p->SetNext(nullptr);
    delete p;
    p = next;
  }
  // No call-back choice was found down the chain, so a new one with its finish panel is made.
  if (p == nullptr) p = newCallBackChoice(m_config, m_owner);
  link(this, p);
  return true;
}

// Only the off answer writes here; the on answer leaves the value to the time panel's Save.
void ShortHoldChoicePanel::Save() {
  if (!isOn()) writeKey(m_config, u"short-hold-timeout", "0");
}

ShortHoldPanel::ShortHoldPanel(ZANConfig* configuration, WizardDialog* owner)
    : DialPanel(IDD_SHORT_HOLD_PANEL, configuration, owner) {}

// Three characters and a spin from 0 to 999, starting at the stored timeout or 0.
void ShortHoldPanel::OnInitDialog() {
  DialPanel::OnInitDialog();
  kit::LimitText(m_hWnd, IDC_SHORT_HOLD_TIME, 3);
  spinRange(m_hWnd, IDC_SHORT_HOLD_SPIN, 0, 999);
  spinPos(m_hWnd, IDC_SHORT_HOLD_SPIN, readNumber(m_config, u"short-hold-timeout", 0));
}

void ShortHoldPanel::Show() {
  SetComplete(true);
  plat::setFocus(GetDlgItem(IDC_SHORT_HOLD_TIME));
  DialPanel::Show();
}

// Example: text "abc" with the spin at 30 stores "30". A spin position outside 0–999 stores "0".
void ShortHoldPanel::Save() {
  // An emptied or mangled edit stores the spin's own value, a number the
  // driver reads.
  std::string t = text(IDC_SHORT_HOLD_TIME);
  if (!numberIn(t, 999)) {
    const auto pos = plat::sendDlgItemMessage(m_hWnd, IDC_SHORT_HOLD_SPIN, plat::UDM_GETPOS32, 0, 0);
    t = std::to_string(pos >= 0 && pos <= 999 ? pos : 0);
  }
  writeKey(m_config, u"short-hold-timeout", t);
}

unsigned ShortHoldPanel::helpFor(int c) const {
  return c == IDC_SHORT_HOLD_TIME || c == IDC_SHORT_HOLD_SPIN || c == IDC_LABEL_SHORT_HOLD_PANEL
             ? IDD_SHORT_HOLD_PANEL
             : 0;
}

CallBackChoicePanel::CallBackChoicePanel(ZANConfig* configuration, WizardDialog* owner)
    : ChoicePanel(IDD_CALL_BACK_CHOICE_PANEL, configuration, owner,
                  {u"enable-callback", IDC_CALL_BACK_ON, IDC_CALL_BACK_OFF, IDC_LABEL_CALL_BACK_PANEL}) {}

// On: an existing local number panel keeps the chain. Otherwise local number, force and finish
// panels replace what followed. Off: an existing finish panel is kept, or else a lone finish panel
// replaces the tail.
bool CallBackChoicePanel::LeaveForward() {
  if (isOn()) {
    if (dynamic_cast<LocalNumberPanel*>(GetNext()) != nullptr) return true;
    DestroyChain();
    auto* local = makePanel<LocalNumberPanel>(m_config, m_owner);
    auto* force = makePanel<ForceLocalPanel>(m_config, m_owner);
    auto* finish = new FinishPanel(m_owner, kit::IDD_FINISH_PANEL, kit::Resources());
    finish->CreatePanel();
    link(this, local);
    link(local, force);
    link(force, finish);
    return true;
  }
  if (dynamic_cast<FinishPanel*>(GetNext()) != nullptr) return true;
  DestroyChain();
  auto* finish = new FinishPanel(m_owner, kit::IDD_FINISH_PANEL, kit::Resources());
  finish->CreatePanel();
  link(this, finish);
  return true;
}

void CallBackChoicePanel::Save() { writeFlag(m_config, u"enable-callback", isOn()); }

// The driver takes at most 12 digits of the number: more is refused here,
// not at the next start.
LocalNumberPanel::LocalNumberPanel(ZANConfig* configuration, WizardDialog* owner)
    : NumberPanel(IDD_LOCAL_NUMBER_PANEL, configuration, owner, {IDC_LOCAL_COUNTRY, 3, 5, 17, localNumberFits, 0}) {
  static_assert(IDC_LOCAL_AREA == IDC_LOCAL_COUNTRY + 1 && IDC_LOCAL_NUMBER == IDC_LOCAL_COUNTRY + 2);
}

// local_co is not written here, so any stored company code stays as it was.
void LocalNumberPanel::Save() {
  writeKey(m_config, u"local_country_value", text(IDC_LOCAL_COUNTRY));
  writeKey(m_config, u"local_ac", text(IDC_LOCAL_AREA));
  writeKey(m_config, u"local_number", text(IDC_LOCAL_NUMBER));
}

ForceLocalPanel::ForceLocalPanel(ZANConfig* configuration, WizardDialog* owner)
    : DialPanel(IDD_FORCE_LOCAL_PANEL, configuration, owner) {}

void ForceLocalPanel::OnInitDialog() {
  DialPanel::OnInitDialog();
  check(m_hWnd, IDC_FORCE_COUNTRY, readNumber(m_config, u"force_local_cc", 0) != 0);
  check(m_hWnd, IDC_FORCE_AREA, readNumber(m_config, u"force_local_ac", 0) != 0);
}

// Focus is set after the base Show here, unlike the other panels.
void ForceLocalPanel::Show() {
  if (m_owner != nullptr) m_owner->EnableNext(true);
  SetComplete(true);
  DialPanel::Show();
  plat::setFocus(GetDlgItem(IDC_FORCE_COUNTRY));
}

void ForceLocalPanel::Save() {
  writeFlag(m_config, u"force_local_cc", checked(IDC_FORCE_COUNTRY));
  writeFlag(m_config, u"force_local_ac", checked(IDC_FORCE_AREA));
}

// Label A goes with the area box and label B with the country box.
unsigned ForceLocalPanel::helpFor(int c) const {
  if (c == IDC_LABEL_A || c == IDC_FORCE_AREA) return IDC_FORCE_AREA;
  if (c == IDC_FORCE_COUNTRY || c == IDC_LABEL_B) return IDC_FORCE_COUNTRY;
  return 0;
}

namespace {
// Makes the call-back choice with a finish panel already linked behind it, and returns the choice
// as the head of that pair.
WizardPanel* newCallBackChoice(ZANConfig* cfg, WizardDialog* owner) {
  auto* choice = makePanel<CallBackChoicePanel>(cfg, owner);
  auto* finish = new FinishPanel(owner, kit::IDD_FINISH_PANEL, kit::Resources());
  finish->CreatePanel();
  link(choice, finish);
  return choice;
}
}  // namespace

// ------------------------------------------------------------------- pages

DialPage::DialPage(unsigned templateId, CWnd* host, ZANConfig* configuration)
    : ChildPage(templateId, host, configuration, kit::Resources()) {}

// The page's help control opens the page's full help topic; other listed controls get a popup.
// Every WM_COMMAND goes to onCommand with id and notification and still returns 0.
plat::LRESULT DialPage::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (HelpButtonClicked(message, wParam)) return 1;
  if (message == plat::WM_HELP) {
    const int control = kit::HelpControl(lParam);
    if (control == kit::IDC_PAGE_HELP) help(m_hWnd, GetDialogId(), ZANHELP_CONTEXT);
    else if (const unsigned id = helpFor(control); id != 0) help(m_hWnd, id, ZANHELP_CONTEXTPOPUP);
    return 1;
  }
  if (message == plat::WM_COMMAND) onCommand(static_cast<int>(wParam & 0xFFFF), static_cast<int>(wParam >> 16));
  return 0;
}

std::string DialPage::text(int control) const { return plat::getDlgItemText(m_hWnd, control); }

bool DialPage::checked(int control) const { return plat::isDlgButtonChecked(m_hWnd, control) == plat::BST_CHECKED; }

void DialPage::enable(std::initializer_list<int> controls, bool on) {
  for (const int c : controls) plat::enableWindow(GetDlgItem(c), on);
}

// Returns 1, the value each Validate here gives when it refuses, so a caller can write "return
// tellMissing();".
int DialPage::tellMissing() {
  const std::string body = kit::LoadResourceString(IDS_MISSING_TEXT, 127);
  const std::string caption = kit::LoadResourceString(IDS_MISSING_CAPTION, 31);
  plat::messageBox(m_hWnd, body, caption, plat::MB_OK | plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL);
  return 1;
}

DialNumberPage::DialNumberPage(ZANConfig* configuration, CWnd* host)
    : DialPage(IDD_DIAL_NUMBER_PAGE, host, configuration) {}

// With no stored DialString, m_stored stays empty and the location fills the country and area
// edits. Otherwise only the non-empty parsed parts are filled, and any edit left blank stays
// empty.
void DialNumberPage::OnInitDialog() {
  DialPage::OnInitDialog();
  kit::LimitText(m_hWnd, IDC_COUNTRY, kCountryChars);
  kit::LimitText(m_hWnd, IDC_AREA, kAreaChars);
  kit::LimitText(m_hWnd, IDC_NUMBER, kNumberChars);
  // Read whole, so that a save without changes writes it back unchanged.
  if (!readKey(m_config, u"DialString", kDialStringChars, m_stored)) {
    m_stored.clear();
    std::string country, city;
    if (currentLocation(country, city)) {
      plat::setDlgItemText(m_hWnd, IDC_AREA, city);
      plat::setDlgItemText(m_hWnd, IDC_COUNTRY, country);
    }
    return;
  }
  if (const auto n = parseDialString(m_stored)) {
    if (!n->country.empty()) plat::setDlgItemText(m_hWnd, IDC_COUNTRY, n->country);
    if (!n->area.empty()) plat::setDlgItemText(m_hWnd, IDC_AREA, n->area);
    if (!n->number.empty()) plat::setDlgItemText(m_hWnd, IDC_NUMBER, n->number);
  }
}

// All three parts are required.
int DialNumberPage::Validate() {
  if (text(IDC_NUMBER).empty() || text(IDC_COUNTRY).empty() || text(IDC_AREA).empty()) return tellMissing();
  return 0;
}

// m_stored becomes what was just written, so a later save is compared with that text.
void DialNumberPage::Save() {
  const std::string value = dialStringToSave(m_stored, {text(IDC_COUNTRY), text(IDC_AREA), text(IDC_NUMBER)});
  writeKey(m_config, u"DialString", value);
  m_stored = value;
}

unsigned DialNumberPage::helpFor(int c) const {
  if (c == IDC_COUNTRY || c == IDC_LABEL_COUNTRY) return IDC_COUNTRY;
  if (c == IDC_AREA || c == IDC_LABEL_AREA) return IDC_AREA;
  if (c == IDC_NUMBER || c == IDC_LABEL_NUMBER) return IDC_NUMBER;
  return 0;
}

namespace {
// Disabled together while call-back is off; the call-back box is not among them, so it always
// stays usable.
const std::initializer_list<int> kCallBackControls = {IDC_LABEL_B,       IDC_LABEL_A,      IDC_LABEL_C,
                                                      IDC_LABEL_D,       IDC_LOCAL_COUNTRY, IDC_LOCAL_AREA,
                                                      IDC_LOCAL_NUMBER, IDC_PAGE_FORCE_COUNTRY, IDC_PAGE_FORCE_AREA};
// The use-short-hold box is not among these, so it can always turn them back on.
const std::initializer_list<int> kShortHoldControls = {IDC_LABEL_B, IDC_LABEL_A, IDC_SHORT_HOLD_TIME,
                                                       IDC_SHORT_HOLD_SPIN};
}  // namespace

CallBackPage::CallBackPage(ZANConfig* configuration, CWnd* host) : DialPage(IDD_CALL_BACK_PAGE, host, configuration) {}

// Texts are read with at most 63 characters. With call-back off, clear blanks the texts, unchecks
// both force boxes even when their keys are set, and disables the group.
void CallBackPage::OnInitDialog() {
  DialPage::OnInitDialog();
  kit::LimitText(m_hWnd, IDC_LOCAL_COUNTRY, 3);
  kit::LimitText(m_hWnd, IDC_LOCAL_AREA, 5);
  kit::LimitText(m_hWnd, IDC_LOCAL_NUMBER, 17);
  const struct {
    const char16_t* key;
    int control;
  } texts[] = {{u"local_country_value", IDC_LOCAL_COUNTRY}, {u"local_ac", IDC_LOCAL_AREA}, {u"local_number", IDC_LOCAL_NUMBER}};
  for (const auto& t : texts) {
    std::string v;
    if (readKey(m_config, t.key, kPageTextChars, v)) plat::setDlgItemText(m_hWnd, t.control, v);
  }
  check(m_hWnd, IDC_PAGE_FORCE_COUNTRY, readNumber(m_config, u"force_local_cc", 0) != 0);
  check(m_hWnd, IDC_PAGE_FORCE_AREA, readNumber(m_config, u"force_local_ac", 0) != 0);
  const bool on = readNumber(m_config, u"enable-callback", 0) != 0;
  check(m_hWnd, IDC_CALL_BACK, on);
  if (!on) clear();
}

void CallBackPage::clear() {
  for (const int c : {IDC_LOCAL_COUNTRY, IDC_LOCAL_AREA, IDC_LOCAL_NUMBER}) plat::setDlgItemText(m_hWnd, c, "");
  check(m_hWnd, IDC_PAGE_FORCE_COUNTRY, false);
  check(m_hWnd, IDC_PAGE_FORCE_AREA, false);
  enable(kCallBackControls, false);
}

// Re-enabling the group does not bring back texts that clear removed.
void CallBackPage::onCommand(int control, int code) {
  if (control == IDC_CALL_BACK && code == static_cast<int>(plat::BN_CLICKED))
    enable(kCallBackControls, checked(IDC_CALL_BACK));
}

// Nothing is checked while call-back is off; when it is on, all three parts must be present and
// accepted by localNumberFits.
int CallBackPage::Validate() {
  if (!checked(IDC_CALL_BACK)) return 0;
  const std::string c = text(IDC_LOCAL_COUNTRY), a = text(IDC_LOCAL_AREA), n = text(IDC_LOCAL_NUMBER);
  if (c.empty() || a.empty() || n.empty() || !localNumberFits(c, a, n)) return tellMissing();
  return 0;
}

// Off: clear runs first, so the three local texts are saved empty and both force flags as "0".
void CallBackPage::Save() {
  const bool on = checked(IDC_CALL_BACK);
  if (!on) clear();
  writeFlag(m_config, u"enable-callback", on);
  writeKey(m_config, u"local_country_value", text(IDC_LOCAL_COUNTRY).substr(0, kPageTextChars));
  writeKey(m_config, u"local_ac", text(IDC_LOCAL_AREA).substr(0, kPageTextChars));
  writeKey(m_config, u"local_number", text(IDC_LOCAL_NUMBER).substr(0, kPageTextChars));
  writeFlag(m_config, u"force_local_cc", checked(IDC_PAGE_FORCE_COUNTRY));
  writeFlag(m_config, u"force_local_ac", checked(IDC_PAGE_FORCE_AREA));
}

// Here label A belongs to the country edit, C to the area and D to the number. The check boxes are
// their own help ids.
unsigned CallBackPage::helpFor(int c) const {
  if (c == IDC_LABEL_A || c == IDC_LOCAL_COUNTRY) return IDC_LOCAL_COUNTRY;
  if (c == IDC_LOCAL_AREA || c == IDC_LABEL_C) return IDC_LOCAL_AREA;
  if (c == IDC_LOCAL_NUMBER || c == IDC_LABEL_D) return IDC_LOCAL_NUMBER;
  if (c == IDC_CALL_BACK || c == IDC_PAGE_FORCE_COUNTRY || c == IDC_PAGE_FORCE_AREA) return static_cast<unsigned>(c);
  return 0;
}

ReconnectPage::ReconnectPage(ZANConfig* configuration, CWnd* host) : DialPage(IDD_RECONNECT_PAGE, host, configuration) {}

// An absent connect-retries shows 15 and an absent interval shows 0. A non-zero short-hold time
// checks its box; 0 leaves the box unchecked and its group disabled with the spin at 0.
void ReconnectPage::OnInitDialog() {
  DialPage::OnInitDialog();
  kit::LimitText(m_hWnd, IDC_RETRIES, 2);
  kit::LimitText(m_hWnd, IDC_INTERVAL, 3);
  kit::LimitText(m_hWnd, IDC_SHORT_HOLD_TIME, 3);
  spinRange(m_hWnd, IDC_RETRIES_SPIN, 0, 99);
  spinRange(m_hWnd, IDC_INTERVAL_SPIN, 0, 999);
  spinRange(m_hWnd, IDC_SHORT_HOLD_SPIN, 0, 999);
  spinPos(m_hWnd, IDC_INTERVAL_SPIN, readNumber(m_config, u"connect-retry-interval", 0));
  spinPos(m_hWnd, IDC_RETRIES_SPIN, readNumber(m_config, u"connect-retries", 15));
  check(m_hWnd, IDC_AUTO_RECONNECT, readNumber(m_config, u"auto-reconnect", 0) != 0);
  const std::uint32_t shortHold = readNumber(m_config, u"short-hold-timeout", 0);
  spinPos(m_hWnd, IDC_SHORT_HOLD_SPIN, shortHold);
  if (shortHold != 0) {
    check(m_hWnd, IDC_USE_SHORT_HOLD, true);
  } else {
    shortHoldOff();
  }
}

// Save also calls it when the box is unchecked, before the time text is read.
void ReconnectPage::shortHoldOff() {
  enable(kShortHoldControls, false);
  spinPos(m_hWnd, IDC_SHORT_HOLD_SPIN, 0);
}

void ReconnectPage::onCommand(int control, int code) {
  if (control == IDC_USE_SHORT_HOLD && code == static_cast<int>(plat::BN_CLICKED))
    enable(kShortHoldControls, checked(IDC_USE_SHORT_HOLD));
}

int ReconnectPage::Validate() {
  // Each text is stored as it stands and read by the driver as a number: an
  // emptied or out-of-range edit would fail its next start.
  if (!numberIn(text(IDC_RETRIES), 99) || !numberIn(text(IDC_INTERVAL), 999)) return tellMissing();
  // The time is checked only while its box is on.
  if (checked(IDC_USE_SHORT_HOLD) && !numberIn(text(IDC_SHORT_HOLD_TIME), 999)) return tellMissing();
  return 0;
}

// Retries and interval are cut to 63 characters; the short-hold text is saved as the edit holds
// it.
void ReconnectPage::Save() {
  if (!checked(IDC_USE_SHORT_HOLD)) shortHoldOff();
  writeKey(m_config, u"connect-retries", text(IDC_RETRIES).substr(0, kPageTextChars));
  writeKey(m_config, u"connect-retry-interval", text(IDC_INTERVAL).substr(0, kPageTextChars));
  writeFlag(m_config, u"auto-reconnect", checked(IDC_AUTO_RECONNECT));
  writeKey(m_config, u"short-hold-timeout", text(IDC_SHORT_HOLD_TIME));
}

// Each edit, its spin, its label and its unit label share the edit's id as help id.
unsigned ReconnectPage::helpFor(int c) const {
  switch (c) {
    case IDC_RETRIES:
    case IDC_RETRIES_SPIN:
    case IDC_LABEL_RETRIES:
    case IDC_LABEL_RETRIES_UNIT: return IDC_RETRIES;
    case IDC_INTERVAL:
    case IDC_INTERVAL_SPIN:
    case IDC_LABEL_INTERVAL:
    case IDC_LABEL_INTERVAL_UNIT: return IDC_INTERVAL;
    case IDC_SHORT_HOLD_TIME:
    case IDC_SHORT_HOLD_SPIN:
    case IDC_LABEL_B:
    case IDC_LABEL_SHORT_HOLD_UNIT: return IDC_SHORT_HOLD_TIME;
    case IDC_AUTO_RECONNECT: return IDC_AUTO_RECONNECT;
    case IDC_USE_SHORT_HOLD: return IDC_USE_SHORT_HOLD;
    default: return 0;
  }
}

}  // namespace dialup

// --------------------------------------------------------------- the module

void RDNConfigDialog::OnInitDialog() {
  using namespace dialup;
  // The first three panels are made here and get their windows in the loop. The call-back choice
  // from newCallBackChoice already has its window, so it is added after the loop and not created
  // twice. Its finish panel is reached only through the choice's next link, not through this
  // vector.
  std::vector<std::unique_ptr<WizardPanel>> chain;
  chain.push_back(std::make_unique<ModemPanel>(m_config, this, kit::kPstn, kit::Resources()));
  chain.push_back(std::make_unique<DialNumberPanel>(m_config, this));
  chain.push_back(std::make_unique<ShortHoldChoicePanel>(m_config, this));
  for (const auto& p : chain) p->CreatePanel();
  // Comes with the tail its answers keep.
  chain.emplace_back(newCallBackChoice(m_config, this));
  SetChain(std::move(chain));
  ShowWizard(IDS_WIZARD_TITLE);
}

RDN_EXPORT int GetPropertyPages(CWnd* parent, const char16_t* section, RDNPageEntry** pages) {
  using namespace dialup;
  // The factory builds four pages in order: serial port, dial number, call-back and reconnect,
  // each with its title string id.
  return kit::HandOutPages(section, pages, [parent](ZANConfig* cfg) {
    kit::TitledPages made;
    // The kind the page is told; it only shows the line.
    made.push_back({std::make_unique<SerialPortPage>(cfg, parent, 1), IDS_SERIAL_PAGE});
    made.push_back({std::make_unique<DialNumberPage>(cfg, parent), IDS_DIAL_PAGE});
    made.push_back({std::make_unique<CallBackPage>(cfg, parent), IDS_CALL_BACK_PAGE});
    made.push_back({std::make_unique<ReconnectPage>(cfg, parent), IDS_RECONNECT_PAGE});
    return made;
  });
}
