#pragma once
// The trace log: "zantrace.log" beside the library in the install folder.
// One line per trace, hex row or event:
//   2024-05-01 12:00:00.123 <pid> <tid> TRACE <location> <text>
//   2024-05-01 12:00:00.123 <pid> <tid> HEX <location> 0000: 41 42 ...  AB
//   2024-05-01 12:00:00.123 <pid> <tid> EVENT 0xC0020005 <location> <message>
// Lines are appended with one write each, so processes sharing the file do
// not tear each other's lines. With buffering on, lines wait in memory for
// flush (or until 64 KiB have gathered).
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace zantrace {

class LogFile {
 public:
  static LogFile& instance();

  // False when the log is stopped and the line was dropped.
  bool write(std::string_view kind, std::string_view location, std::string_view text);
  void flush();
  bool start();
  bool stop();
  void setBuffering(bool on);
  bool buffering();
  // Past this size the log is moved to "zantrace.log.old" and begun anew;
  // 0 means no limit.
  void setMaxSize(std::uint32_t bytes);
  std::uint32_t maxSize();

 private:
  LogFile();
  ~LogFile();
  void writeOut(const std::string& text);  // with mutex_ held
  bool openLocked();

  std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  bool stopped_ = false;
  bool buffering_ = false;
  std::string buffer_;
  std::uint32_t maxSize_ = 8u * 1024 * 1024;
};

}  // namespace zantrace
