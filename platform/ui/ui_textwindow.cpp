/*
 * Shows text in a dialog with a single OK button, sized in dialog units to fit the text once
 * wrapped, and returns the handle createDialogIndirect gives. The dialog destroys itself on OK,
 * Cancel or close.
 */
#include "plat/ui_textwindow.h"

#include <algorithm>
#include <string>

#include "plat/resource.h"
#include "plat/ui.h"
#include "plat/winconst.h"

namespace plat {
namespace {

constexpr int kWidth = 250;  // dialog units
constexpr int kMargin = 7;
constexpr int kLineHeight = 9;
constexpr int kMaxLines = 30;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;

// Lines the text takes when wrapped to the window: characters counted as
// code points, with room to spare for a real font wider than the model's.
int wrappedLines(std::string_view text) {
  // (250 - 14) * 3 / 4 / 4 = 44: the 59 characters of four dialog units each that the width holds,
  // cut to three quarters.
  const int perLine = std::max(1, (kWidth - 2 * kMargin) * 3 / 4 / 4);
  int lines = 0;
  std::size_t start = 0;
  // The <= bound counts the part after a final newline as a line too: empty text counts 1 and
  // "a\n" counts 2.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    int chars = 0;
    for (std::size_t i = start; i < end; ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
    lines += std::max(1, (chars + perLine - 1) / perLine);
    start = end + 1;
  }
  // One spare line is added and the total capped at 30 (270 units). Example: one 100-character
  // line takes 3 lines, 4 with the spare, so it is 36 units high.
  return std::min(lines + 1, kMaxLines);
}

}  // namespace

HWND showTextWindow(std::string_view caption, std::string_view text, HWND owner) {
  DialogTemplate tpl;
  const int textHeight = wrappedLines(text) * kLineHeight;
  tpl.cx = kWidth;
  tpl.cy = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
  tpl.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_VISIBLE;
  tpl.caption = std::string(caption);
  tpl.fontName = kDialogFont.name;
  tpl.fontSize = kDialogFont.pointSize;
  DialogControl label;
  label.id = kTextWindowText;
  label.className = "STATIC";
  label.text = std::string(text);
  label.style = WS_CHILD | WS_VISIBLE | SS_LEFT;
  label.x = kMargin;
  label.y = kMargin;
  label.cx = kWidth - 2 * kMargin;
  label.cy = textHeight;
  DialogControl ok;
  ok.id = IDOK;
  ok.className = "BUTTON";
  ok.text = "OK";
  ok.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
  ok.x = kWidth - kMargin - kButtonWidth;
  ok.y = kMargin + textHeight + kMargin;
  ok.cx = kButtonWidth;
  ok.cy = kButtonHeight;
  tpl.controls = {label, ok};
  // OK or Cancel (the low word of wParam) and WM_CLOSE destroy the dialog; every other message
  // returns 0.
  return createDialogIndirect(tpl, owner, [](HWND dlg, std::uint32_t msg, WPARAM wParam, LPARAM) -> LRESULT {
    if (msg == WM_INITDIALOG) return 1;
    const auto id = static_cast<int>(wParam & 0xFFFF);
    if ((msg == WM_COMMAND && (id == IDOK || id == IDCANCEL)) || msg == WM_CLOSE) {
      destroyWindow(dlg);
      return 1;
    }
    return 0;
  });
}

}  // namespace plat
