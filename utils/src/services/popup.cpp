// Messages to the pop-up program, a process of its own found through its
// handle block.
#include <cstring>
#include <string>

#include "../libservices.h"
#include "../libstate.h"
#include "plat/handleblock.h"
#include "plat/message.h"
#include "plat/namedevent.h"
#include "plat/sharedwindow.h"
#include "zan/install.h"
#include "zan/libservices.h"

namespace zan::detail {

std::size_t popupTextLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  // text[n] is the first byte left out: when it continues a character, that
  // character starts before the cut and goes too.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace zan::detail

namespace {

constexpr std::uint32_t kPopupClose = 0x813;
constexpr std::uint32_t kStartWaitMs = 5000;
// How long a text may take to be taken by the pop-up program.
constexpr std::uint32_t kSendWaitMs = 10000;
constexpr std::size_t kTextBytes = 516;  // 515 and the terminator

struct PopupBlock {
  char text[kTextBytes];
  std::int32_t type;
};
static_assert(sizeof(PopupBlock) == 520);

}  // namespace

void ZanPopupMessage(const char* text, int type) {
  auto block = plat::HandleBlock::open("ZAN_POPUP_GLOBAL_MEMORY");
  if (!block) return;
  if (!block->existed()) {
    std::string install;
    if (type == ZANPOPUP_CLOSE || !zan::detail::readInstallPath(install)) return;
    auto started = plat::NamedEvent::open("ZAN_POPUP_START_EVENT", plat::NamedEvent::AutoReset, false);
    if (!started) return;
    plat::Process program;
    if (RunProgram({install + "\\zanpopup.exe"}, &program) != 0) return;
    program.close();
    started->wait(kStartWaitMs);
  }
  const plat::HWND popup = block->get();
  if (popup == 0) return;
  if (type == ZANPOPUP_CLOSE) {
    plat::postMessage(popup, kPopupClose, 0, 0);
    return;
  }
  PopupBlock data{};
  const std::string_view view = text ? std::string_view(text) : std::string_view();
  std::memcpy(data.text, view.data(), zan::detail::popupTextLength(view, kTextBytes - 1));
  data.type = type;
  plat::COPYDATASTRUCT cds;
  cds.dwData = 0;
  cds.cbData = sizeof data;
  cds.lpData = &data;
  plat::sendMessageTimeout(popup, plat::WM_COPYDATA, zan::detail::libraryState().mainWindow.load(),
                           reinterpret_cast<plat::LPARAM>(&cds), kSendWaitMs);
}
