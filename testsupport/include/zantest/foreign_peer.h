#pragma once
// A process of another user speaking to a shared window's socket: the test
// forks, the child drops to "nobody" and sends one frame, or connects many
// times. Needs root.
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace zantest {

// The abstract socket names of shared-window listeners of our user in
// processes running the program file `programPath`.
inline std::vector<std::string> windowListenersOfProgram(const std::string& programPath) {
  std::vector<std::string> names;
  std::ifstream in("/proc/net/unix");
  const std::string prefix = "@zanwnd-" + std::to_string(::geteuid()) + "-";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(prefix);
    if (at == std::string::npos) continue;
    const std::string name = line.substr(at + 1);
    const std::string pid = name.substr(prefix.size() - 1, name.find('-', prefix.size() - 1) - (prefix.size() - 1));
    char exe[512];
    const ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0) continue;
    // Accepted connections carry the listener's name too: each name once.
    if (std::string(exe, static_cast<std::size_t>(n)) == programPath &&
        std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

inline std::string windowListenerOf(pid_t pid) {
  std::ifstream in("/proc/net/unix");
  const std::string prefix = "@zanwnd-" + std::to_string(::geteuid()) + "-" + std::to_string(pid) + "-";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(prefix);
    if (at != std::string::npos) return line.substr(at + 1);
  }
  return {};
}

// A message frame as a shared window's socket takes it.
inline std::vector<char> windowFrame(std::uint32_t kind, std::uint32_t hwnd, std::uint32_t msg,
                                     const std::string& data = {}) {
  struct {
    std::uint32_t magic = 0x5A574D31, kind, seq = 1, hwnd, msg, dataLen;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
  } head;
  head.kind = kind;
  head.hwnd = hwnd;
  head.msg = msg;
  head.dataLen = static_cast<std::uint32_t>(data.size());
  std::vector<char> frame(sizeof head + data.size());
  std::memcpy(frame.data(), &head, sizeof head);
  std::memcpy(frame.data() + sizeof head, data.data(), data.size());
  return frame;
}

// 0 when the child, as nobody, connected and tried to send the frame.
inline int sendAsNobody(const std::string& name, const std::vector<char>& frame) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(4);
    // The receiver may have refused the connection already: the send's
    // result tells nothing.
    [[maybe_unused]] auto n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    _exit(0);
  }
  if (child < 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// 0 when the child, as nobody, connected `count` times in a row, closing
// each connection at once.
inline int connectAsNobody(const std::string& name, int count) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(4);
      ::close(fd);
    }
    _exit(0);
  }
  if (child < 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace zantest
