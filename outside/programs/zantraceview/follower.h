#pragma once
// Follows a log file that other processes append to: each poll hands back
// the whole lines added since the last one. A file moved aside and begun
// anew (the trace library's rotation) or cut short is read again from its
// start. Nothing here blocks: a poll reads at most `chunk` bytes of what is
// there and returns.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zantraceview {

class LogFollower {
 public:
  explicit LogFollower(std::string path, std::size_t chunk = 64 * 1024);
  ~LogFollower();
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  struct Update {
    bool restarted = false;  // the text so far is gone: the file began anew
    std::string text;        // whole lines, each with its '\n'
  };
  Update poll();

  const std::string& path() const { return path_; }

 private:
  void close();

  std::string path_;
  std::size_t chunk_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::uint64_t offset_ = 0;
  std::string partial_;  // the start of a line not yet ended
};

}  // namespace zantraceview
