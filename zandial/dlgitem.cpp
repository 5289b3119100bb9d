/*
 * Wraps one dialog control, found by owner and id, and looks up its handle on each call. Also
 * loads a language-library string into a fixed buffer. The text readers zero their temporary
 * buffers before returning, because a field may hold a password.
 */
#include "dlgitem.h"

#include <vector>

#include "plat/message.h"
#include "plat/resource.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zan/libservices.h"
#include "zansfc/zansfc.h"

namespace zandial {

CResString::CResString(unsigned id) { plat::LoadString(GetResourceHandle(), id, text_, sizeof text_); }

// With no owner the handle is 0, and the methods return empty text or false, or do nothing.
plat::HWND CDlgItem::Handle() const { return owner_ == nullptr ? 0 : owner_->GetDlgItem(id_); }

std::string CDlgItem::GetText(std::size_t maxBytes) const {
  const plat::HWND item = Handle();
  if (item == 0 || maxBytes == 0) return {};
  // One extra byte for the terminator. n is the number of bytes copied, and a negative n is
  // treated as 0.
  std::vector<char> buffer(maxBytes + 1, '\0');
  const int n = plat::getWindowText(item, buffer.data(), static_cast<int>(buffer.size()));
  std::string text(buffer.data(), static_cast<std::size_t>(n > 0 ? n : 0));
  // The copy may have held a secret.
  volatile char* v = buffer.data();
  for (std::size_t i = 0; i < buffer.size(); ++i) v[i] = 0;
  return text;
}

std::u16string CDlgItem::GetWideText(std::size_t maxChars) const {
  // Asks for 3 bytes per wide character, then cuts to maxChars without leaving a lone high
  // surrogate. Example: maxChars 2 with 'a', high, low: n is 2, wide[1] is a high surrogate, so
  // only "a" is kept.
  std::string narrow = GetText(maxChars * 3);
  std::u16string wide = plat::utf8ToUtf16(narrow);
  volatile char* v = narrow.data();
  for (std::size_t i = 0; i < narrow.size(); ++i) v[i] = 0;
  if (wide.size() > maxChars) {
    std::size_t n = maxChars;
    if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    wide.resize(n);
  }
  return wide;
}

bool CDlgItem::SetText(std::string_view text) const {
  const plat::HWND item = Handle();
  return item != 0 && plat::setWindowText(item, text);
}

void CDlgItem::LimitText(unsigned chars) const {
  const plat::HWND item = Handle();
  if (item != 0) plat::postMessage(item, plat::EM_LIMITTEXT, chars, 0);
}

// Returns 0 for a null lParam. A label id maps to its control; any other id is returned as it is.
int HelpControl(plat::LPARAM helpInfo, std::initializer_list<std::pair<int, int>> labelFor) {
  const auto* info = reinterpret_cast<const plat::HELPINFO*>(helpInfo);
  if (info == nullptr) return 0;
  for (const auto& [label, control] : labelFor)
    if (info->iCtrlId == label) return control;
  return info->iCtrlId;
}

}  // namespace zandial
