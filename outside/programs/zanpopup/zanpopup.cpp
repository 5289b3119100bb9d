// zanpopup: the pop-up program's stand-in. It publishes its window's handle
// in the block "ZAN_POPUP_GLOBAL_MEMORY", tells its starter it is ready
// through the event "ZAN_POPUP_START_EVENT", and shows each message it gets:
//   WM_COPYDATA with the 520-byte block: "message <type>: <text>";
//   0x813: "closed".
// It ends on WM_QUIT or WM_CLOSE. Only one runs: a second start finds the
// first one's window and leaves.
//
// It writes each line to standard output, or appends it to the file that
// ZAN_POPUP_OUTPUT names (a program started detached has no standard output
// to show on). Where there is a screen (an X or Wayland display that Qt is
// not told to keep offscreen), each message also opens a window of its own,
// which "closed" takes away again.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/handleblock.h"
#include "plat/message.h"
#include "plat/namedevent.h"
#include "plat/qtscreen.h"
#include "plat/sharedwindow.h"
#include "plat/ui.h"
#include "plat/ui_textwindow.h"

namespace {

constexpr std::uint32_t kClosed = 0x813;
constexpr const char* kClass = "ZanPopupClass";
constexpr std::size_t kTextBytes = 516;
constexpr std::size_t kBlockBytes = 520;

std::FILE* g_out = stdout;
bool g_onScreen = false;
// The message windows still open, closed together by "closed".
std::vector<plat::HWND> g_windows;
// Messages taken but not shown yet.
std::deque<std::pair<std::int32_t, std::string>> g_pending;
// Shows the next pending message; posted to the program's own window.
constexpr std::uint32_t kShowPending = plat::WM_USER + 1;

bool screenWanted() {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return false;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view p = platform != nullptr ? platform : "";
  return !p.starts_with("offscreen") && !p.starts_with("minimal");
}

std::string captionOf(std::int32_t type) {
  switch (type) {
    case 3:
      return "Error";
    case 2:
      return "Warning";
    default:
      return "Information";
  }
}

void show(const std::string& line) {
  std::fprintf(g_out, "%s\n", line.c_str());
  std::fflush(g_out);
}

// The text as a terminal may show it: control bytes and '\' as \xNN. Bytes
// beyond ASCII pass, so UTF-8 text shows as itself.
std::string printable(const char* text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

plat::LRESULT proc(plat::HWND self, std::uint32_t msg, plat::WPARAM, plat::LPARAM lParam) {
  if (msg == plat::WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const plat::COPYDATASTRUCT*>(lParam);
    if (cds == nullptr || cds->cbData != kBlockBytes || cds->lpData == nullptr) return 0;
    const char* block = static_cast<const char*>(cds->lpData);
    std::int32_t type = 0;
    std::memcpy(&type, block + kTextBytes, sizeof type);
    // The text ends at its terminator, or at the block's end if it has none.
    const std::size_t length = strnlen(block, kTextBytes);
    show("message " + std::to_string(type) + ": " + printable(block, length));
    if (g_onScreen) {
      // The window is made once the sender has its answer: making it while
      // a sent message is served would keep the sender waiting on the
      // screen's round trips.
      g_pending.emplace_back(type, std::string(block, length));
      plat::postMessage(self, kShowPending, 0, 0);
    }
    return 1;
  }
  if (msg == kShowPending) {
    if (g_pending.empty()) return 0;
    auto [type, text] = std::move(g_pending.front());
    g_pending.pop_front();
    std::erase_if(g_windows, [](plat::HWND w) { return !plat::isWindow(w); });
    // Shown as plain text, in a modeless window of its own.
    if (const plat::HWND w = plat::showTextWindow(captionOf(type), text); w != 0) g_windows.push_back(w);
    return 0;
  }
  if (msg == kClosed) {
    show("closed");
    g_pending.clear();
    for (const plat::HWND w : g_windows)
      if (plat::isWindow(w)) plat::destroyWindow(w);
    g_windows.clear();
    return 0;
  }
  if (msg == plat::WM_CLOSE) plat::postQuitMessage(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv("ZAN_POPUP_OUTPUT"); file != nullptr && file[0] == '/') {
    // Texts may be private: the file is the user's alone, and a link put in
    // its place is not followed.
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    g_out = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (g_out == nullptr) return 2;
  }
  auto block = plat::HandleBlock::open("ZAN_POPUP_GLOBAL_MEMORY");
  auto started = plat::NamedEvent::open("ZAN_POPUP_START_EVENT", plat::NamedEvent::AutoReset, false);
  if (!block) return 2;
  if (plat::findWindow(kClass, "") != 0) {
    if (started) started->set();
    return 0;
  }
  g_onScreen = screenWanted();
  // Qt keeps the count by reference for the whole run.
  int qtArgc = argc > 0 ? 1 : 0;
  std::unique_ptr<plat::qt::Screen> screen;
  if (g_onScreen) screen = std::make_unique<plat::qt::Screen>(qtArgc, argv);
  const std::uint32_t accepted[] = {plat::WM_COPYDATA, kClosed, plat::WM_QUIT, plat::WM_CLOSE};
  const plat::HWND window = plat::createSharedWindow(proc, kClass, "ZanPopup", accepted);
  if (window == 0) return 2;
  block->set(window);
  if (started) started->set();
  if (screen) {
    screen->exec();
  } else {
    plat::Msg m;
    for (;;) {
      const plat::GetResult r = plat::getMessage(m, 60000);
      if (r == plat::GetResult::Quit) break;
      if (r == plat::GetResult::Message) plat::dispatchMessage(m);
    }
  }
  for (const plat::HWND w : g_windows)
    if (plat::isWindow(w)) plat::destroyWindow(w);
  block->set(0);
  plat::destroyWindow(window);
  return 0;
}
