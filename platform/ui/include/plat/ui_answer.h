#pragma once
// The answering point: message boxes and the open-file dialog are asked
// here, and whoever answers for the process (a screen, or a test's script
// driver) gives the answer. Every part of the system that shows a message
// box calls plat::messageBox; none shows one by other means.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plat/window.h"

namespace plat {

struct MessageBoxRequest {
  HWND owner = 0;
  std::string text;
  std::string caption;
  std::uint32_t type = 0;  // MB_* buttons, icon and modality
};

struct OpenFileRequest {
  HWND owner = 0;
  std::string title;
  // Pairs of a description and its patterns ("*.p12;*.pfx").
  std::vector<std::pair<std::string, std::string>> filters;
  std::string initialDir;
  std::string fileName;  // proposed
};

class Answerer {
 public:
  virtual ~Answerer() = default;
  // The button pressed (IDOK, IDCANCEL, IDYES, IDNO, ...).
  virtual int messageBox(const MessageBoxRequest& box) = 0;
  // The file chosen; nullopt when the user cancelled.
  virtual std::optional<std::string> openFile(const OpenFileRequest& request) = 0;
};

// Installs the answerer of the process (null: none); returns the previous
// one. The screen installs one when peers are on; a test's script driver
// installs its own for its lifetime.
Answerer* setAnswerer(Answerer* answerer);

// Shows a message box and returns the button pressed. The owner window (a
// model window) is disabled while the box is open. With no answerer the box
// cannot be shown: its caption and text go to standard error and the
// result is 0, as when a box cannot be made.
int messageBox(HWND owner, std::string_view text, std::string_view caption, std::uint32_t type);

// The open-file dialog; nullopt when cancelled, or when there is no
// answerer (reported on standard error).
std::optional<std::string> getOpenFileName(const OpenFileRequest& request);

}  // namespace plat
