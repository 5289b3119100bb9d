#include "plat/help.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "plat/process.h"

namespace plat {

namespace {
std::mutex g_helpLock;
HelpObserver g_observer;
}  // namespace

HelpObserver setHelpObserver(HelpObserver observer) {
  std::lock_guard<std::mutex> g(g_helpLock);
  std::swap(g_observer, observer);
  return observer;
}

bool winHelp(HWND owner, std::string_view file, std::uint32_t command, std::uintptr_t data) {
  HelpRequest rq{owner, std::string(file), command, data};
  std::replace(rq.file.begin(), rq.file.end(), '\\', '/');
  HelpObserver observer;
  {
    std::lock_guard<std::mutex> g(g_helpLock);
    observer = g_observer;
  }
  bool handed = false;
  if (observer) {
    observer(rq);
    handed = true;
  }
  const char* viewer = std::getenv("ZAN_HELP_VIEWER");
  if (viewer != nullptr && viewer[0] == '/') {
    Process p;
    handed = Process::start({viewer, rq.file, std::to_string(command), std::to_string(data)}, p) == 0 || handed;
  }
  return handed;
}

}  // namespace plat
