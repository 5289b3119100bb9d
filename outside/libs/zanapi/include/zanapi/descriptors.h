#pragma once
// Whether the process could still get `count` descriptors now. Both ends of
// the client API ask it when something failed that needs one (a socket, a
// registration file, a folder), to tell a process out of descriptors from a
// peer that is not there or a file that is wrong.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace zanapi {

inline bool descriptorsLeft(int count) {
  int fds[8];
  int got = 0;
  if (count > 8) count = 8;
  while (got < count) {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) break;
    fds[got++] = fd;
  }
  const int error = errno;
  for (int i = 0; i < got; ++i) ::close(fds[i]);
  errno = error;
  return got == count;
}

}  // namespace zanapi
