// The library's message box goes through the platform's answering point,
// like every other part of the system that shows one.
#include "internal.h"
#include "plat/ui_answer.h"

namespace zaninst::detail {

void messageBox(plat::HWND owner, const std::string& text, const std::string& caption, std::uint32_t style) {
  plat::messageBox(owner, text, caption, style);
}

}  // namespace zaninst::detail
