/*
 * Writes each trace line to a log file beside the loaded library, under one mutex that every
 * method of the singleton takes. write builds the full line (time, pid, tid, kind, location,
 * escaped text) before locking. It then either hands the line to writeOut or appends it to an
 * in-memory buffer. The buffer goes out at 64 KiB, on flush, on stop, or when buffering is
 * switched off. writeOut opens the file lazily, moves it to a .old name when the next write would
 * pass maxSize_, and loops over partial writes; after stop, write drops lines until start clears
 * the flag.
 */
#include "logfile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace zantrace {
namespace {

// Buffered text is written once it reaches this many bytes; the line that crosses the limit is
// included, so one write can carry somewhat more.
constexpr std::size_t kBufferLimit = 64 * 1024;

std::string libraryFolder() {
  Dl_info info{};
  // dladdr on a function of this library names the shared object that holds it rather than the
  // executable; the folder is everything before the last slash, e.g. /opt/x/zantrace.so gives
  // /opt/x, and without a slash or on failure the current directory is used.
  if (::dladdr(reinterpret_cast<void*>(&libraryFolder), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  return ".";
}

// The process and thread ids of every line, asked of the system once per
// thread rather than twice per line; a fork (whose child has new ids) makes
// every thread ask again.
std::atomic<unsigned> g_forks{0};

// Registered in the constructor to run in the child after fork; the bump makes the ids cached by
// every thread stale in ownIds.
void countFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

struct Ids {
  int pid;
  long tid;
};

Ids ownIds() {
  // Each thread has its own cache: pid 0 marks it as never filled, and a fork count that differs
  // from the one seen at the last fill means this thread now runs in a child and must ask again.
  thread_local unsigned seenForks = 0;
  thread_local Ids ids{0, 0};
  const unsigned forks = g_forks.load(std::memory_order_relaxed);
  if (ids.pid == 0 || seenForks != forks) {
    ids = {static_cast<int>(::getpid()), static_cast<long>(::syscall(SYS_gettid))};
    seenForks = forks;
  }
  return ids;
}

std::string linePrefix() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  // Milliseconds within the current second, since time_t holds whole seconds: e.g. 1714564800123
  // ms since the epoch gives 123.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  const Ids ids = ownIds();
  // snprintf cuts the prefix at the buffer size rather than writing past it.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d %d %ld ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms), ids.pid,
                ids.tid);
  return buf;
}

}  // namespace

LogFile& LogFile::instance() {
  // Destroyed when the library unloads, which the utility library does only
  // once nothing traces any more.
  static LogFile log;
  return log;
}

// The path is fixed here; the file itself is opened only by start or the first write.
LogFile::LogFile() : path_(libraryFolder() + "/zantrace.log") {
  // Unregistered by the C library when this library unloads.
  ::pthread_atfork(nullptr, nullptr, &countFork);
}

LogFile::~LogFile() {
  // Lines still held in the buffer are written before the descriptor closes.
  flush();
  if (fd_ >= 0) ::close(fd_);
}

bool LogFile::openLocked() {
  if (fd_ >= 0) return true;
  // O_APPEND puts each write at the current end even when several processes share the file,
  // O_NOFOLLOW refuses a symlink at the path and O_CLOEXEC keeps the descriptor out of exec'd
  // programs; on failure fd_ stays -1 and the next call tries again.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  return fd_ >= 0;
}

void LogFile::writeOut(const std::string& text) {
  if (text.empty() || !openLocked()) return;
  if (maxSize_ > 0) {
    struct stat st{};
    // The file is moved aside only when it already has content and this text would take it past
    // the limit, e.g. 290 bytes on file plus a 40-byte line against a limit of 300; an empty file
    // still takes an oversize text. The open descriptor follows the renamed file, so it is closed
    // and a new file opened at path_.
    if (::fstat(fd_, &st) == 0 && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) + text.size() > maxSize_) {
      std::string old = path_ + ".old";
      ::rename(path_.c_str(), old.c_str());
      ::close(fd_);
      fd_ = -1;
      if (!openLocked()) return;
    }
  }
  std::size_t done = 0;
  // write may take only part of the text; the loop goes on from where it stopped, retries on EINTR
  // and gives up without a report on any other error or a zero-byte write.
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool LogFile::write(std::string_view kind, std::string_view location, std::string_view text) {
  // The line is built before taking the mutex, so formatting does not hold up other writers.
  std::string line = linePrefix();
  line += kind;
  line += ' ';
  line += location;
  line += ' ';
  // One event, one line: trailing line ends go, inner ones are shown.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // E.g. "a\nb\n" loses its final newline and is written as a, a backslash, n, b and one closing
  // newline.
  for (char c : text) {
    if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
  line += '\n';
  std::lock_guard lock(mutex_);
  // A stopped log drops the line and returns false, which the exported trace and logerrormsg turn
  // into 0.
  if (stopped_) return false;
  if (!buffering_) {
    writeOut(line);
    return true;
  }
  buffer_ += line;
  if (buffer_.size() >= kBufferLimit) {
    // The whole buffer goes out in one writeOut call, so the size limit is checked against the
    // buffer, not line by line.
    writeOut(buffer_);
    buffer_.clear();
  }
  return true;
}

void LogFile::flush() {
  std::lock_guard lock(mutex_);
  writeOut(buffer_);
  buffer_.clear();
  // Runs even when the buffer was empty, so flush also pushes lines written unbuffered earlier out
  // to storage.
  if (fd_ >= 0) ::fdatasync(fd_);
}

bool LogFile::start() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
  // Opening here reports whether the file can be created, so start returns false when it cannot.
  return openLocked();
}

bool LogFile::stop() {
  std::lock_guard lock(mutex_);
  writeOut(buffer_);
  buffer_.clear();
  stopped_ = true;
  // The descriptor is closed once the held lines are out; start opens the file at path_ again.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return true;
}

void LogFile::setBuffering(bool on) {
  std::lock_guard lock(mutex_);
  buffering_ = on;
  // Switching buffering off writes what was held, so no line waits in memory once unbuffered.
  if (!on) {
    writeOut(buffer_);
    buffer_.clear();
  }
}

bool LogFile::buffering() {
  std::lock_guard lock(mutex_);
  return buffering_;
}

void LogFile::setMaxSize(std::uint32_t bytes) {
  std::lock_guard lock(mutex_);
  maxSize_ = bytes;
}

std::uint32_t LogFile::maxSize() {
  std::lock_guard lock(mutex_);
  return maxSize_;
}

}  // namespace zantrace
