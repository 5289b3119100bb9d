#pragma once
// The other-process side of the window and message calls: what
// plat::findWindow, isWindow, postMessage and sendMessageTimeout do for a
// shared window that is not in this process's table. The windows between
// processes sit above this layer and register their operations when the
// library loads; until then no window of another process is reachable.
// Called without the core lock held.
#include <cstdint>
#include <optional>
#include <string_view>

#include "plat/window.h"

namespace plat::detail {

struct RemoteWindowOps {
  // The oldest live shared window of another process with that class and
  // title (an empty argument matches any); 0 when none.
  HWND (*find)(std::string_view className, std::string_view title);
  bool (*alive)(HWND hwnd);
  bool (*post)(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
  std::optional<LRESULT> (*send)(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                 std::uint32_t timeoutMs);
};

// ops must outlive the library (a static object).
void setRemoteWindowOps(const RemoteWindowOps* ops);

HWND findRemoteWindow(std::string_view className, std::string_view title);
bool remoteWindowAlive(HWND hwnd);
bool remotePost(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
std::optional<LRESULT> remoteSend(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                  std::uint32_t timeoutMs);

}  // namespace plat::detail
