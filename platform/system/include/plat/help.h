#pragma once
// Showing help. There is no help engine here: a request goes to an observer
// (the caller's trace, a test) and, where a help viewer is configured (the
// program named by ZAN_HELP_VIEWER, an absolute path), to that program as an
// argument vector: the help file, the command and the data in decimal.
// When neither takes it, the topic is shown in a message box over the
// asking window (plat/ui_answer.h): its text from the help file when that
// is a text of lines "<topic>=<text>" ("contents" for the contents, "\n" for
// a line break), else a note that no help for the topic is installed.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "plat/window.h"

namespace plat {

struct HelpRequest {
  HWND owner = 0;
  std::string file;  // as a Linux path
  std::uint32_t command = 0;  // HELP_* (plat/winconst.h)
  std::uintptr_t data = 0;
};

// Null removes the observer. Returns the previous one.
using HelpObserver = std::function<void(const HelpRequest&)>;
HelpObserver setHelpObserver(HelpObserver observer);

// The file is in its Windows form (backslashes). True when the request was
// handed on (to the observer or the viewer).
bool winHelp(HWND owner, std::string_view file, std::uint32_t command, std::uintptr_t data);

}  // namespace plat
