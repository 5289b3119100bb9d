#pragma once
// A small window that shows a text to a person: a caption, the text
// wrapped to the window's width, and an OK button that closes it. It is
// modeless, so a program that shows it goes on serving its messages; with
// an owner it belongs to that window (usable while the owner is modal, and
// gone with it).
#include <string_view>

#include "plat/window.h"

namespace plat {

// The window's controls.
inline constexpr int kTextWindowText = 100;

// Shows the text; the window's handle, 0 when it could not be made. OK,
// Escape or closing the window destroys it.
HWND showTextWindow(std::string_view caption, std::string_view text, HWND owner = 0);

}  // namespace plat
