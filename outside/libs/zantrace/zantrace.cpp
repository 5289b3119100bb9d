// The trace library's entry points, exported by name. The trace controller
// uses start, stop, the buffering and the file size; the system's clients
// use the rest.
//
// formatmsg hands back a malloc'ed text: the caller frees it with
// plat::LocalFree (free), the heap every module of the process shares.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logfile.h"
#include "messages.h"

#define ZANTRACE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int initialLevel() {
  const char* env = std::getenv("ZANTRACE_LEVEL");
  if (!env || !*env) return 1;
  int level = std::atoi(env);
  return level < 0 ? 0 : level > 3 ? 3 : level;
}

[[maybe_unused]] std::string vformat(const char* format, va_list args) {
  if (!format) return {};
  // Most lines fit the stack buffer: formatted once, not measured first.
  char small[512];
  va_list ap;
  va_copy(ap, args);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n <= 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n), '\0');
  va_copy(ap, args);
  std::vsnprintf(out.data(), out.size() + 1, format, ap);
  va_end(ap);
  return out;
}

}  // namespace

// Returns of trace and logerrormsg: 1 when the line was logged, 0 when the
// log is stopped.

// The current level: 0 off, 1 information, 2 detail, 3 debug. Clients read
// it at every call; the controller (and tests) set it.
extern "C" {
__attribute__((visibility("default"))) int tracelevel = initialLevel();
}

ZANTRACE_EXPORT int start() {
  return zantrace::LogFile::instance().start() ? 1 : 0;
}

ZANTRACE_EXPORT int stop() {
  return zantrace::LogFile::instance().stop() ? 1 : 0;
}

ZANTRACE_EXPORT void setBufferingOn() {
  zantrace::LogFile::instance().setBuffering(true);
}

ZANTRACE_EXPORT void setBufferingOff() {
  zantrace::LogFile::instance().setBuffering(false);
}

ZANTRACE_EXPORT int isBufferingOn() {
  return zantrace::LogFile::instance().buffering() ? 1 : 0;
}

ZANTRACE_EXPORT void setfilesize(std::uint32_t bytes) {
  zantrace::LogFile::instance().setMaxSize(bytes);
}

ZANTRACE_EXPORT std::uint32_t getfilesize() {
  return zantrace::LogFile::instance().maxSize();
}

ZANTRACE_EXPORT void traceHex(const char* location, const unsigned char* data, int length) {
  if (!data || length <= 0) {
    zantrace::LogFile::instance().write("HEX", location ? location : "", "(no data)");
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (int row = 0; row < length; row += 16) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "%04X:", row);
    std::string text(line, static_cast<std::size_t>(n));
    std::string chars;
    for (int i = row; i < row + 16; ++i) {
      if (i < length) {
        text += ' ';
        text += kHex[data[i] >> 4];
        text += kHex[data[i] & 0xF];
        chars += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
      } else {
        text += "   ";
      }
    }
    text += "  ";
    text += chars;
    zantrace::LogFile::instance().write("HEX", location ? location : "", text);
  }
}

// Left out of the test build that stands for an incomplete library.
#ifndef ZANTRACE_INCOMPLETE

ZANTRACE_EXPORT void flush() {
  zantrace::LogFile::instance().flush();
}

ZANTRACE_EXPORT int trace(const char* location, const char* format, va_list args) {
  std::string text = vformat(format, args);
  return zantrace::LogFile::instance().write("TRACE", location ? location : "", text) ? 1 : 0;
}

ZANTRACE_EXPORT int logerrormsg(std::uint32_t code, const char* location, const char* format,
                                va_list args) {
  std::string text = zantrace::formatMessage(code, format, args);
  char kind[24];
  std::snprintf(kind, sizeof kind, "EVENT 0x%08X", code);
  return zantrace::LogFile::instance().write(kind, location ? location : "", text) ? 1 : 0;
}

ZANTRACE_EXPORT char* formatmsg(std::uint32_t code, const char* format, va_list args) {
  std::string text = zantrace::formatMessage(code, format, args);
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

#endif
