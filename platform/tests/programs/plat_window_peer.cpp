// The other process of the shared-window tests. It registers a shared window
// of class "PeerClass" with the title given, prints its handle on a line of
// standard output, and then, by its mode:
//   pump          runs its message loop until WM_QUIT (exit 0);
//   nopump        never looks at its queue (sends to it time out);
//   arrival       never looks at its queue, but has kRecord and WM_COPYDATA
//                 served as they arrive;
//   block NAME    also publishes the handle in the handle block NAME, then
//                 pumps.
// Its window answers:
//   kRecord (posted or sent): prints "got W L" and flushes, returns W + L;
//   kCallBack (sent): sends kAsk to the window wParam names and returns
//     that reply plus 1000 (the caller must serve it while it waits);
//   WM_COPYDATA: prints "copy D <text>", sends the text reversed back to the
//     window wParam names as WM_COPYDATA with dwData D + 1, returns cbData.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "plat/handleblock.h"
#include "plat/message.h"
#include "plat/sharedwindow.h"

namespace {

constexpr std::uint32_t kRecord = plat::WM_USER + 1;
constexpr std::uint32_t kCallBack = plat::WM_USER + 2;
constexpr std::uint32_t kAsk = plat::WM_USER + 3;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

plat::LRESULT proc(plat::HWND, std::uint32_t msg, plat::WPARAM w, plat::LPARAM l) {
  if (msg == kRecord) {
    say("got " + std::to_string(w) + " " + std::to_string(l));
    return static_cast<plat::LRESULT>(w) + l;
  }
  if (msg == kCallBack) {
    const auto r = plat::sendMessageTimeout(static_cast<plat::HWND>(w), kAsk, 0, 0, 10000);
    return r ? *r + 1000 : -1;
  }
  if (msg == plat::WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const plat::COPYDATASTRUCT*>(l);
    std::string text(static_cast<const char*>(cds->lpData), cds->cbData);
    say("copy " + std::to_string(cds->dwData) + " " + text);
    std::reverse(text.begin(), text.end());
    plat::COPYDATASTRUCT back;
    back.dwData = cds->dwData + 1;
    back.cbData = static_cast<std::uint32_t>(text.size());
    back.lpData = text.data();
    plat::sendMessageTimeout(static_cast<plat::HWND>(w), plat::WM_COPYDATA, 0, reinterpret_cast<plat::LPARAM>(&back),
                             10000);
    return cds->cbData;
  }
  say("other " + std::to_string(msg));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  const std::string mode = argv[2];
  // kUnlisted (WM_USER + 9) is left out on purpose: the tests send it.
  const std::uint32_t accepted[] = {kRecord, kCallBack, plat::WM_COPYDATA, plat::WM_QUIT, plat::WM_CLOSE};
  const std::uint32_t onArrival[] = {kRecord, plat::WM_COPYDATA};
  const plat::HWND hwnd =
      mode == "arrival" ? plat::createSharedWindow(proc, "PeerClass", argv[1], accepted, onArrival)
                        : plat::createSharedWindow(proc, "PeerClass", argv[1], accepted);
  if (hwnd == 0) return 101;
  std::unique_ptr<plat::HandleBlock> block;
  if (mode == "block") {
    if (argc < 4) return 100;
    block = plat::HandleBlock::open(argv[3]);
    if (!block) return 102;
    block->set(hwnd);
  }
  say(std::to_string(hwnd));
  if (mode == "nopump" || mode == "arrival") {
    for (;;) ::pause();
  }
  plat::Msg m;
  while (plat::getMessage(m, 60000) == plat::GetResult::Message) plat::dispatchMessage(m);
  return 0;
}
