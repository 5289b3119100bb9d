// The dialing-properties dialog, built here from the window model's
// controls: the platform owns no resource library to keep a template in.
#include "plat/dialingproperties.h"

#include <string>
#include <vector>

#include "plat/resource.h"
#include "plat/tapilocation.h"
#include "plat/ui.h"
#include "plat/ui_answer.h"
#include "plat/winconst.h"

namespace plat {
namespace {

constexpr const char* kDialingCaption = "Dialing Properties";

// Dialog units throughout: the location list at the top, the read-only values and the area-code
// edit below it, and OK and Cancel at the bottom right.
DialogTemplate dialingTemplate() {
  // Labels on the left, values from x = 100; dialog units.
  constexpr int kLabelX = 7, kLabelW = 90, kValueX = 100, kWidth = 250, kHeight = 120;
  DialogTemplate t;
  t.cx = kWidth;
  t.cy = kHeight;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
  t.caption = kDialingCaption;
  // Labels have no id of their own (-1).
  auto label = [&](const char* text, int y) {
    t.controls.push_back(DialogControl::child("STATIC", -1, text, kLabelX, y, kLabelW, 8, SS_LEFT));
  };
  auto value = [&](int id, int y) {
    t.controls.push_back(DialogControl::child("STATIC", id, "", kValueX, y, 60, 8, SS_LEFT));
  };
  label("I am dialing from:", 9);
  // For a combo box, the height of 80 is that of its dropped list. The width is 250 - 100 - 7 =
  // 143. There is no CBS_SORT, so combo indices match the order of locations.list.
  t.controls.push_back(DialogControl::child("COMBOBOX", kDialingLocation, "", kValueX, 7, kWidth - kValueX - 7, 80,
                                      CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP));
  label("Country code:", 28);
  value(kDialingCountry, 28);
  label("Area code:", 44);
  t.controls.push_back(
      DialogControl::child("EDIT", kDialingAreaCode, "", kValueX, 42, 40, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP));
  label("Long-distance prefix:", 60);
  value(kDialingLongDistance, 60);
  label("International prefix:", 74);
  value(kDialingInternational, 74);
  // Cancel starts at x = 250 - 57 = 193, and OK at 193 - 4 - 50 = 139, leaving a 4-unit gap. Both
  // are at y = 99, ending 7 units above the bottom edge.
  t.controls.push_back(DialogControl::child("BUTTON", IDOK, "OK", kWidth - 7 - 50 - 4 - 50, kHeight - 21, 50, 14,
                                      BS_DEFPUSHBUTTON | WS_TABSTOP));
  t.controls.push_back(
      DialogControl::child("BUTTON", IDCANCEL, "Cancel", kWidth - 7 - 50, kHeight - 21, 50, 14, BS_PUSHBUTTON | WS_TABSTOP));
  return t;
}

// What the dialog holds while it is open: the locations as read, the area
// codes as edited so far, and the result of OK.
struct DialingState {
  // areaCodes is indexed like locations.list. shown stays -1 until a location is displayed. result
  // stays 0 unless a write was made.
  TelephonyLocations locations;
  std::vector<std::string> areaCodes;
  int shown = -1;
  LONG result = 0;
};

// Yields -1 when nothing is selected, so callers check the range.
int chosenLocation(HWND dlg) { return static_cast<int>(sendDlgItemMessage(dlg, kDialingLocation, CB_GETCURSEL, 0, 0)); }

// Keeps what the area code field holds for the location shown.
void keepAreaCode(HWND dlg, DialingState& s) {
  // This must run before showLocation overwrites the edit, or the text typed for the previous
  // location is lost. With shown at -1, nothing is kept.
  if (s.shown >= 0) s.areaCodes[static_cast<std::size_t>(s.shown)] = getDlgItemText(dlg, kDialingAreaCode);
}

void showLocation(HWND dlg, DialingState& s, int index) {
  // An index of -1 (no selection) or one past the end leaves the fields and shown as they were.
  if (index < 0 || static_cast<std::size_t>(index) >= s.locations.list.size()) return;
  const TelephonyLocation& loc = s.locations.list[static_cast<std::size_t>(index)];
  s.shown = index;
  setDlgItemText(dlg, kDialingCountry, std::to_string(loc.countryCode));
  setDlgItemText(dlg, kDialingAreaCode, s.areaCodes[static_cast<std::size_t>(index)]);
  setDlgItemText(dlg, kDialingLongDistance, loc.longDistancePrefix);
  setDlgItemText(dlg, kDialingInternational, loc.internationalPrefix);
}

void initDialing(HWND dlg, DialingState& s) {
  for (const TelephonyLocation& loc : s.locations.list) {
    sendDlgItemMessage(dlg, kDialingLocation, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(loc.name.c_str()));
    s.areaCodes.push_back(loc.areaCode);
  }
  sendDlgItemMessage(dlg, kDialingAreaCode, EM_LIMITTEXT, kAreaCodeMax, 0);
  // When no id matches currentId, nothing is selected and the fields stay blank. When several ids
  // match, the last one stays shown.
  for (std::size_t i = 0; i < s.locations.list.size(); ++i) {
    if (s.locations.list[i].id != s.locations.currentId) continue;
    sendDlgItemMessage(dlg, kDialingLocation, CB_SETCURSEL, i, 0);
    showLocation(dlg, s, static_cast<int>(i));
  }
}

// OK: every edited area code must be one (it goes into the settings file
// as a line of its own); then the changes are written at once.
void acceptDialing(HWND dlg, DialingState& s) {
  // The edit's text for the shown location must be taken first, or the last edit would be ignored.
  keepAreaCode(dlg, s);
  TelephonyLocationChanges changes;
  for (std::size_t i = 0; i < s.areaCodes.size(); ++i) {
    const std::string& code = s.areaCodes[i];
    // Unchanged codes are neither checked nor written.
    if (code == s.locations.list[i].areaCode) continue;
    // An invalid code shows its location and returns without ending the dialog. The changes
    // gathered so far are dropped and nothing is written.
    if (!isAreaCode(code)) {
      sendDlgItemMessage(dlg, kDialingLocation, CB_SETCURSEL, i, 0);
      showLocation(dlg, s, static_cast<int>(i));
      messageBox(dlg, "The area code may contain only digits, at most " + std::to_string(kAreaCodeMax) + ".",
                 kDialingCaption, MB_OK | MB_ICONWARNING);
      setFocus(getDlgItem(dlg, kDialingAreaCode));
      return;
    }
    changes.areaCodes[s.locations.list[i].id] = code;
  }
  const int chosen = chosenLocation(dlg);
  if (chosen >= 0 && static_cast<std::size_t>(chosen) < s.locations.list.size() &&
      s.locations.list[static_cast<std::size_t>(chosen)].id != s.locations.currentId)
    changes.currentId = s.locations.list[static_cast<std::size_t>(chosen)].id;
  // A currentId of 0 is taken as no new choice. The dialog ends with IDOK even when the write
  // failed; result carries the failure.
  if (changes.currentId != 0 || !changes.areaCodes.empty()) s.result = changeTelephonyLocations(changes);
  endDialog(dlg, IDOK);
}

}  // namespace

LONG dialingPropertiesDialog(HWND owner) {
  if (owner != 0 && !isWindow(owner)) return LINEERR_INVALPARAM;
  DialingState state;
  state.locations = readTelephonyLocations();
  // The callback returns 1 for a message it handled and 0 for default handling. Returning 1 from
  // WM_INITDIALOG lets the dialog set the default focus.
  const LRESULT r = dialogBoxIndirect(dialingTemplate(), owner, [&](HWND dlg, std::uint32_t msg, WPARAM w, LPARAM) {
    if (msg == WM_INITDIALOG) {
      initDialing(dlg, state);
      return LRESULT{1};
    }
    if (msg != WM_COMMAND) return LRESULT{0};
    // In WM_COMMAND, the low word is the control id and the high word is the notification code.
    const int id = static_cast<int>(w & 0xFFFF);
    const auto code = static_cast<std::uint32_t>((w >> 16) & 0xFFFF);
    if (id == kDialingLocation && code == CBN_SELCHANGE) {
      keepAreaCode(dlg, state);
      showLocation(dlg, state, chosenLocation(dlg));
    } else if (id == IDOK) {
      acceptDialing(dlg, state);
    } else if (id == IDCANCEL) {
      endDialog(dlg, IDCANCEL);
    } else {
      return LRESULT{0};
    }
    return LRESULT{1};
  });
  // -1 means the dialog could not be made. Cancel returns 0, because state.result is returned only
  // for IDOK.
  if (r == -1) return LINEERR_OPERATIONFAILED;
  return r == IDOK ? state.result : 0;
}

}  // namespace plat
