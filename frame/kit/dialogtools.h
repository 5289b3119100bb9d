#pragma once
// Small steps every configuration dialog of a driver takes alike: which
// control a help request names, an edit's length limit, and a text key
// read back whole.
//
// Threads: the user-interface thread.
#include <cstddef>
#include <string>

#include "plat/window.h"

class ZANConfig;

namespace kit {

// The control a WM_HELP message's lParam names; 0 when it names none.
int HelpControl(plat::LPARAM lParam);

// Lets the edit `control` of dlg take at most chars characters.
void LimitText(plat::HWND dlg, int control, std::size_t chars);

// A text key of the current section, of at most chars characters, into
// out; false, out kept, when it is missing or longer.
bool ReadKey(ZANConfig& cfg, const char16_t* key, std::size_t chars, std::string& out);
// The same, empty when it is missing or longer.
std::string ReadKey(ZANConfig& cfg, const char16_t* key, std::size_t chars);

}  // namespace kit
