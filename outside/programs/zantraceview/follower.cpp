/*
 * Polls an appended log without blocking. Each poll checks by device and inode whether the name
 * still holds the open file, and whether that file shrank below the read offset; if either has
 * changed, it reopens from the start. It then reads one chunk at the offset, returns the complete
 * lines and keeps the unfinished tail for the next poll.
 */
#include "follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace zantraceview {

LogFollower::LogFollower(std::string path, std::size_t chunk) : path_(std::move(path)), chunk_(chunk) {}

LogFollower::~LogFollower() { close(); }

void LogFollower::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Resetting the offset and tail is what makes a reopened file read from byte zero.
  offset_ = 0;
  partial_.clear();
}

LogFollower::Update LogFollower::poll() {
  Update out;
  struct stat named {};
  const bool exists = ::stat(path_.c_str(), &named) == 0;
  if (fd_ >= 0) {
    struct stat open {};
    // Moved aside or replaced: the name now holds another file.
    const bool replaced = !exists || named.st_dev != dev_ || named.st_ino != ino_;
    // A size below the offset means the file was cut short, e.g. offset 500 but 120 bytes now.
    const bool shortened = ::fstat(fd_, &open) == 0 && static_cast<std::uint64_t>(open.st_size) < offset_;
    if (replaced || shortened) {
      close();
      out.restarted = true;
    }
  }
  if (fd_ < 0) {
    if (!exists) return out;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return out;
    struct stat open {};
    // Anything but a regular file, such as a fifo or folder, is dropped, and the next poll tries
    // again.
    if (::fstat(fd_, &open) != 0 || !S_ISREG(open.st_mode)) {
      close();
      return out;
    }
    dev_ = open.st_dev;
    ino_ = open.st_ino;
  }
  std::vector<char> buffer(chunk_);
  const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset_));
  // End of file or a read error yields an empty update; the offset stays, so the next poll
  // retries.
  if (n <= 0) return out;
  offset_ += static_cast<std::uint64_t>(n);
  partial_.append(buffer.data(), static_cast<std::size_t>(n));
  // Only text up to the last newline is returned: "ab\ncd" gives "ab\n" and keeps "cd".
  const std::size_t end = partial_.rfind('\n');
  if (end != std::string::npos) {
    out.text = partial_.substr(0, end + 1);
    partial_.erase(0, end + 1);
  } else if (partial_.size() >= chunk_) {
    // A line longer than a chunk shows in pieces rather than never.
    out.text = std::exchange(partial_, {});
  }
  return out;
}

}  // namespace zantraceview
