#pragma once
// Tests on a full file system: the test forks a child that enters a mount
// namespace of its own, mounts a small tmpfs over a folder there, runs the
// body and ends; the host's mounts are never touched, and the tmpfs goes
// with the child. Checks in the body are GoogleTest's; the child's failures
// are printed by the child and make its exit status non-zero, which the
// parent reports. A child killed by a signal (a bus error on a page the file
// system could not back) fails the test with the signal's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "zantest/child_body.h"

namespace zantest {

// Mounts a tmpfs of `bytes` over `folder` in a new mount namespace of the
// calling process. Empty on success, else why not. The calling process must
// have no other thread.
inline std::string mountSmallDisk(const std::string& folder, std::size_t bytes) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(mount): ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making the mounts private: ") + std::strerror(errno);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::string("mount tmpfs: ") + std::strerror(errno);
  return {};
}

// Bytes the file system of `folder` still has for files.
inline std::size_t freeBytes(const std::string& folder) {
  struct statvfs v {};
  if (::statvfs(folder.c_str(), &v) != 0) return 0;
  return static_cast<std::size_t>(v.f_bavail) * v.f_frsize;
}

// Fills the file system of `folder` with the file `name` until about
// `leave` bytes are left (a whole number of pages). True when it got there.
inline bool fillDisk(const std::string& folder, std::size_t leave, const std::string& name = ".filler") {
  const std::string path = folder + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::size_t have = freeBytes(folder);
  const std::size_t take = have > leave ? have - leave : 0;
  char page[4096];
  std::memset(page, 'f', sizeof page);
  std::size_t written = 0;
  while (written < take) {
    const ssize_t n = ::write(fd, page, std::min(sizeof page, take - written));
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return written == take;
}

// Runs body in a child with a tmpfs of `bytes` over `folder` (which must
// exist); skips the test, saying why, when the kernel refuses the mount.
inline void onSmallDisk(const std::string& folder, std::size_t bytes, const std::function<void()>& body,
                        int timeoutMs = 60000) {
  runInChild("small-disk", "no private tmpfs can be mounted here (needs root or CAP_SYS_ADMIN)",
             [&] { return mountSmallDisk(folder, bytes); }, body, timeoutMs);
}

}  // namespace zantest
