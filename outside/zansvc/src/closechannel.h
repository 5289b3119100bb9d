#pragma once
// How another zansvc process asks a running core to close ("/stop",
// "/exit"): a Unix-domain socket in the runtime folder, named after the
// core's window title. One request byte from a process of the same user is
// the request; nothing else is read, so a peer can ask for nothing else.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plat/thread.h"

namespace zansvc {

class CloseChannel {
 public:
  // Listens under the title; onClose runs on the channel's own thread. Not
  // ok() when the socket cannot be made or a core with that title runs.
  CloseChannel(std::string_view title, std::function<void()> onClose);
  ~CloseChannel();
  CloseChannel(const CloseChannel&) = delete;
  CloseChannel& operator=(const CloseChannel&) = delete;

  bool ok() const { return listener_ >= 0; }

  // Asks the core listening under the title to close; false when none does.
  static bool requestClose(std::string_view title);

 private:
  std::uint32_t serve();

  std::string path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::function<void()> onClose_;
  std::unique_ptr<plat::Thread> thread_;
};

}  // namespace zansvc
