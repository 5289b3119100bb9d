// The trace client. Every deliverable compiles this file itself (see
// ZAN_TRACE_SOURCES in utils/CMakeLists.txt); it relies only on the platform
// layer and the utility library's exported GetTraceDLLHandle.
#include "zan/trace.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "plat/registry.h"
#include "plat/types.h"
#include "plat/version.h"
#include "plat/winconst.h"

namespace {

// The registry list is read into a buffer of 1024 bytes that starts with a
// blank: at most 1022 bytes of value (terminator included) after it.
constexpr std::uint32_t kComponentsMax = 1022;

// Whether the component is switched on by the registry's trace filter.
bool componentEnabled(const char* component) {
  // Every failure before the list is read leaves tracing on. A missing key, a value that is not a
  // string, or an empty string all return true, so the filter only narrows tracing once a
  // non-empty list exists.
  plat::RegKey key;
  if (plat::RegKey::open(plat::RegHive::LocalMachine, "SOFTWARE\\Vrk\\Telvane\\Trace", key) !=
      plat::ERROR_SUCCESS)
    return true;
  char value[kComponentsMax] = {};
  std::uint32_t type = 0;
  std::uint32_t size = sizeof value;
  if (key.queryValue("Components", &type, value, &size) != plat::ERROR_SUCCESS ||
      type != plat::REG_SZ)
    return true;
  key.close();
  value[sizeof value - 1] = '\0';
  if (value[0] == '\0') return true;

  // The list and the name are padded with blanks and upper-cased, so only whole blank-separated
  // words match, in any case. The value "Foo bar" becomes " FOO BAR ", which holds " BAR " for the
  // component "bar" but not " BA " for "ba".
  std::string list = " " + plat::asciiUpper(value) + " ";
  if (!component) return false;
  std::string needle = " " + plat::asciiUpper(component) + " ";
  if (needle == " ZANTRCTL ") return true;  // the trace controller always traces
  return list.find(needle) != std::string::npos;
}

template <class Fn>
Fn bind(plat::HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(plat::getProcAddress(module, name));
}

}  // namespace

// Whether the component is enabled is decided once, here. A later change to the registry list does
// not reach an existing object, while the level is read again on every call.
CTrace::CTrace(const char* component)
    : m_platformId(plat::osVersion().platformId), m_enabled(componentEnabled(component)) {
  m_library = GetTraceDLLHandle();
  // Without the library nothing is bound, and every method below tests m_library before it uses a
  // binding.
  if (!m_library) return;
  m_start = bind<ZanTraceStartFn>(m_library, "start");
  m_stop = bind<ZanTraceStopFn>(m_library, "stop");
  m_flush = bind<ZanTraceFlushFn>(m_library, "flush");
  m_logerrormsg = bind<ZanTraceLogErrorMsgFn>(m_library, "logerrormsg");
  m_formatmsg = bind<ZanTraceFormatMsgFn>(m_library, "formatmsg");
  m_trace = bind<ZanTraceTraceFn>(m_library, "trace");
  m_traceHex = bind<ZanTraceHexFn>(m_library, "traceHex");
  m_setBufferingOn = bind<ZanTraceBufferingFn>(m_library, "setBufferingOn");
  m_setBufferingOff = bind<ZanTraceBufferingFn>(m_library, "setBufferingOff");
  m_isBufferingOn = bind<ZanTraceIsBufferingOnFn>(m_library, "isBufferingOn");
  m_tracelevel = static_cast<int*>(plat::getProcAddress(m_library, "tracelevel"));
  m_setfilesize = bind<ZanTraceSetFileSizeFn>(m_library, "setfilesize");
  m_getfilesize = bind<ZanTraceGetFileSizeFn>(m_library, "getfilesize");
}

// The handle belongs to the process-wide state kept by GetTraceDLLHandle, so the object only
// forgets it and does not unload the library.
CTrace::~CTrace() {
  m_library = nullptr;
}

int CTrace::currentLevel() const {
  // The controller changes the level while others trace.
  return m_tracelevel ? __atomic_load_n(m_tracelevel, __ATOMIC_RELAXED) : 0;
}

// A message passes only when the component is enabled and the shared level lies between minLevel
// and 3. At level 2, TraceInfo (1) and TraceDetail (2) are forwarded but TraceDebug (3) is not. A
// level of 0, a level above 3, or no exported level suppresses every message.
int CTrace::forward(int minLevel, const char* location, const char* format, va_list args) {
  if (!m_enabled || !m_library || !m_trace) return 0;
  int level = currentLevel();
  if (level < minLevel || level > 3) return 0;
  return m_trace(location, format, args);
}

int CTrace::TraceInfo(const char* location, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = forward(1, location, format, args);
  va_end(args);
  return rc;
}

int CTrace::TraceDetail(const char* location, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = forward(2, location, format, args);
  va_end(args);
  return rc;
}

int CTrace::TraceDebug(const char* location, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = forward(3, location, format, args);
  va_end(args);
  return rc;
}

// Hex dumps go out only at level exactly 3.
void CTrace::TraceHex(const char* location, const void* data, int length) {
  if (!m_enabled || !m_library || !m_traceHex || currentLevel() != 3) return;
  m_traceHex(location, static_cast<const unsigned char*>(data), length);
}

// Error messages ignore both the component filter and the level. Only a missing library or export
// stops them, and then 1 is returned.
int CTrace::LogErrorMsg(std::uint32_t code, const char* location, const char* format, ...) {
  if (!m_library || !m_logerrormsg) return 1;
  va_list args;
  va_start(args, format);
  int rc = m_logerrormsg(code, location, format, args);
  va_end(args);
  return rc;
}

char* CTrace::FormatMsg(std::uint32_t code, const char* format, ...) {
  if (!m_library || !m_formatmsg) return nullptr;
  va_list args;
  va_start(args, format);
  char* text = m_formatmsg(code, format, args);
  va_end(args);
  return text;
}

void CTrace::Flush() {
  if (m_library && m_flush) m_flush();
}

// Each thread has its own buffer, so threads never share a location string, but every call on one
// thread returns the same storage.
char* CTrace::location() {
  thread_local char buffer[kLocationSize];
  return buffer;
}

// Only the part after the last slash or backslash is kept, so "src/a/b.cpp" at 42 gives
// "b.cpp,42:", cut to kLocationSize bytes. A second call on the same thread overwrites the string
// the first call returned.
const char* CTrace::formatLocation(const char* file, int line) {
  const char* name = file ? file : "";
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  char* buf = location();
  std::snprintf(buf, kLocationSize, "%s,%d:", name, line);
  return buf;
}
