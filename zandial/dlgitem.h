#pragma once
// Two small helpers every dialer dialog uses: one control of a dialog, and
// one string of the language library.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "plat/window.h"

class CWnd;

namespace zandial {

class CResString {
 public:
  // The string, empty when the language library has none of this id.
  explicit CResString(unsigned id);
  const char* c_str() const { return text_; }
  std::string str() const { return text_; }

 private:
  // 256 characters of up to three bytes and a terminator.
  char text_[256 * 3 + 1] = {};
};

class CDlgItem {
 public:
  CDlgItem(CWnd* owner, int id) : owner_(owner), id_(id) {}

  plat::HWND Handle() const;
  // At most maxBytes bytes of the text, never part of a character.
  std::string GetText(std::size_t maxBytes) const;
  // At most maxChars wide characters of the text.
  std::u16string GetWideText(std::size_t maxChars) const;
  bool SetText(std::string_view text) const;
  bool SetText(const CResString& text) const { return SetText(std::string_view(text.c_str())); }
  // Posted, so it also works from a thread other than the dialog's.
  void LimitText(unsigned chars) const;

 private:
  CWnd* owner_;
  int id_;
};

// The help file's component for every dialer dialog.
inline constexpr std::uint32_t kDialerHelpComponent = 90000;

// The control a WM_HELP (its HELPINFO in lParam) asks about; a label stands
// for the control it names, as a person pointing at "Password:" means the
// field beside it. 0 without a control.
int HelpControl(plat::LPARAM helpInfo, std::initializer_list<std::pair<int, int>> labelFor);

}  // namespace zandial
