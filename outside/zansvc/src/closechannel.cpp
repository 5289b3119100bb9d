/*
 * Runs both sides of a close request over a Unix-domain socket. The constructor first connects to
 * the socket path: an answer means another core holds the title, so it returns without listening;
 * otherwise it removes the stale file, binds, listens and starts serve() on a thread. serve()
 * polls the listener together with the read end of the wake_ pipe, and the destructor writes to
 * that pipe so the thread stops before the socket is closed and unlinked. requestClose() is the
 * client side and needs no instance.
 */
#include "closechannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plat/runtimedir.h"
#include "plat/winconst.h"

namespace zansvc {

namespace {

// Each poll ends after this long, so the thread never waits unbounded.
constexpr int kPollMs = 1000;
// The one byte a close request sends: a bare connection (a second core
// looking whether one runs) asks for nothing.
constexpr char kCloseRequest = 'c';

std::string socketPath(std::string_view title) {
  std::string dir;
  if (plat::ensureRuntimeDir(dir) != plat::ERROR_SUCCESS) return {};
  const std::string path = dir + "/" + plat::runtimeObjectFileName("core", title);
  // The strict comparison leaves room for the terminating NUL in sun_path; a path that does not
  // fit becomes empty, which fillAddress rejects.
  return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  if (path.empty()) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The copy includes the terminating NUL, which socketPath made sure fits.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Connects to the socket; -1 when no one listens.
int connectTo(const std::string& path) {
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CloseChannel::CloseChannel(std::string_view title, std::function<void()> onClose) : onClose_(std::move(onClose)) {
  const std::string path = socketPath(title);
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return;
  // A socket file that no one answers on is left over from a core that died.
  const int running = connectTo(path);
  if (running >= 0) {
    ::close(running);
    return;
  }
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  path_ = path;
  listener_ = fd;
  // The thread starts only after listener_ and path_ are set, because serve() reads listener_.
  thread_ = plat::Thread::start([this] { return serve(); });
  if (!thread_) {
    ::close(listener_);
    listener_ = -1;
    ::unlink(path_.c_str());
  }
}

CloseChannel::~CloseChannel() {
  if (thread_) {
    const char stop = 1;
    // Any byte on the pipe wakes the poll in serve() at once, instead of leaving it to wait out
    // its 1000 ms timeout.
    [[maybe_unused]] auto n = ::write(wake_[1], &stop, 1);
    thread_.reset();
  }
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

std::uint32_t CloseChannel::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // An interrupted poll just goes round the loop again; any other poll failure ends the thread
    // with 1.
    if (::poll(fds, 2, kPollMs) < 0 && errno != EINTR) return 1;
    if (fds[1].revents != 0) return 0;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool sameUser =
        ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
    pollfd in = {peer, POLLIN, 0};
    char request = 0;
    // The byte is waited for at most kPollMs; a bare connection, such as the constructor's probe,
    // sends nothing and is closed without onClose_ running.
    const bool asked = sameUser && ::poll(&in, 1, kPollMs) == 1 && ::read(peer, &request, 1) == 1 &&
                       request == kCloseRequest;
    ::close(peer);
    if (asked && onClose_) onClose_();
  }
}

bool CloseChannel::requestClose(std::string_view title) {
  const int fd = connectTo(socketPath(title));
  if (fd < 0) return false;
  const bool sent = ::write(fd, &kCloseRequest, 1) == 1;
  ::close(fd);
  return sent;
}

}  // namespace zansvc
