#pragma once
// The dialing-properties dialog the telephony layer shows for
// lineTranslateDialog when the process installed none of its own: the
// settings file's locations to choose the current one from, the chosen
// one's country code and prefixes, and its area code to edit. OK writes
// the changes in one go (changeTelephonyLocations); Cancel writes nothing.
// The platform has no language library of its own, so its texts are
// English.
#include "plat/types.h"
#include "plat/window.h"

namespace plat {

// The dialog's controls.
inline constexpr int kDialingLocation = 1001;       // combo box: the locations
inline constexpr int kDialingCountry = 1002;        // the chosen one's country code
inline constexpr int kDialingAreaCode = 1003;       // edit: its area code
inline constexpr int kDialingLongDistance = 1004;   // its long-distance prefix
inline constexpr int kDialingInternational = 1005;  // its international prefix

// Runs the dialog modally over owner (0: none) on the calling thread. 0
// once the user closed it (changes written or cancelled);
// LINEERR_INVALPARAM for an owner that is no window; what
// changeTelephonyLocations returned when the changes could not be written
// (the file is then as it was); LINEERR_OPERATIONFAILED when the dialog
// could not be made.
LONG dialingPropertiesDialog(HWND owner);

}  // namespace plat
