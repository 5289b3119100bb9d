#pragma once
// The trace client: one component's way to the outside trace library
// "zantrace.dll" in the install folder, bound by name at run time.
//
// CTrace is compiled into every deliverable from utils/src/trace.cpp (it is
// not exported); the library itself is loaded once per process by the
// utility library's GetTraceDLLHandle.
//
// Tracing must cost next to nothing when nobody looks, so a call is dropped
// early unless the library's level (0 off, 1 information, 2 detail,
// 3 debug) is at least the call's and the component is wanted. Which
// components are wanted is one registry value (HKLM
// "SOFTWARE\Vrk\Telvane\Trace", "Components": names separated by blanks,
// any case), so a support person can narrow a trace without a rebuild; no
// list means every component. Errors are always written: they are what a
// trace is read for.
#include <cstdarg>
#include <cstdint>

#include "plat/fatal.h"
#include "plat/module.h"
#include "zan/export.h"

#define ZAN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Event codes: severity in the top two bits (0x4 information, 0x8 warning,
// 0xC error), facility 0x002, a 16-bit code. The library's message table
// holds their texts; callers pass the code and the inserts.
constexpr std::uint32_t ZAN_EVT_UNEXPECTED = 0x80020001u;       // no inserts
constexpr std::uint32_t ZAN_EVT_SYSCALL_FAILED = 0x80020003u;   // "%d%s": error, call
constexpr std::uint32_t ZAN_EVT_STARTUP_FAILED = 0x800200C9u;   // "%s%d": step, result
constexpr std::uint32_t ZAN_EVT_CONFIG_MISSING = 0x800200CFu;   // "%s": key name
constexpr std::uint32_t ZAN_EVT_OUT_OF_MEMORY = 0xC0020002u;    // no inserts
constexpr std::uint32_t ZAN_EVT_ASSERT_FAILED = 0xC0020005u;    // no inserts
constexpr std::uint32_t ZAN_EVT_EXCEPTION = 0xC002001Bu;        // "%s%08X%s%08" PRIXPTR
// Events more than one driver raises.
constexpr std::uint32_t ZAN_EVT_NO_COVERAGE = 0xC00200D2u;      // "%s": network name
constexpr std::uint32_t ZAN_EVT_LINE_DOWN = 0xC00200DEu;        // "%s": serial port
constexpr std::uint32_t ZAN_EVT_MODEM_FAILED = 0xC002014Du;     // no inserts: modem silent or its line failed

// The trace library's entry points, as bound by name.
using ZanTraceStartFn = int (*)();
using ZanTraceStopFn = int (*)();
using ZanTraceFlushFn = void (*)();
using ZanTraceLogErrorMsgFn = int (*)(std::uint32_t code, const char* location, const char* format,
                                      va_list args);
using ZanTraceFormatMsgFn = char* (*)(std::uint32_t code, const char* format, va_list args);
using ZanTraceTraceFn = int (*)(const char* location, const char* format, va_list args);
using ZanTraceHexFn = void (*)(const char* location, const unsigned char* data, int length);
using ZanTraceBufferingFn = void (*)();
using ZanTraceIsBufferingOnFn = int (*)();
using ZanTraceSetFileSizeFn = void (*)(std::uint32_t bytes);
using ZanTraceGetFileSizeFn = std::uint32_t (*)();

class CTrace {
 public:
  // Decides from the registry filter whether the component traces, and
  // binds the trace library. The name is not kept.
  explicit CTrace(const char* component);
  // Forgets the library; it stays loaded for the rest of the process.
  virtual ~CTrace();
  CTrace(const CTrace&) = delete;
  CTrace& operator=(const CTrace&) = delete;

  // Level-gated traces: information (level 1 and up), detail (2 and up),
  // debug (3). Return what the library returns, 0 when nothing was traced.
  int TraceInfo(const char* location, const char* format, ...) ZAN_PRINTF(3, 4);
  int TraceDetail(const char* location, const char* format, ...) ZAN_PRINTF(3, 4);
  int TraceDebug(const char* location, const char* format, ...) ZAN_PRINTF(3, 4);
  // A hex dump of the bytes, at debug level.
  void TraceHex(const char* location, const void* data, int length);
  // Logs an event whenever the library is there, whatever the filter and
  // level; 1 when there is no library (or it cannot log events). The format
  // gives the inserts' types; null for an event without inserts.
  int LogErrorMsg(std::uint32_t code, const char* location, const char* format, ...)
      ZAN_PRINTF(4, 5);
  // The code's text with its inserts; null without a library. The caller
  // frees a result with plat::LocalFree.
  char* FormatMsg(std::uint32_t code, const char* format, ...) ZAN_PRINTF(3, 4);
  // Writes out buffered trace output, when the library is there.
  void Flush();

  bool isEnabled() const { return m_enabled; }
  bool isLoaded() const { return m_library != nullptr; }
  std::uint32_t platformId() const { return m_platformId; }

  // The calling thread's 256-byte location buffer. Each thread has its own,
  // so clients shared between threads never see another thread's location.
  static char* location();
  // Formats "%s,%d:" with the part of file after its last slash or
  // backslash and the line into the thread's location buffer.
  static const char* formatLocation(const char* file, int line);

  static constexpr int kLocationSize = 256;

 private:
  int currentLevel() const;
  int forward(int minLevel, const char* location, const char* format, va_list args);

  std::uint32_t m_platformId = 0;
  plat::HMODULE m_library = nullptr;
  bool m_enabled = true;
  ZanTraceStartFn m_start = nullptr;
  ZanTraceStopFn m_stop = nullptr;
  ZanTraceFlushFn m_flush = nullptr;
  ZanTraceLogErrorMsgFn m_logerrormsg = nullptr;
  ZanTraceFormatMsgFn m_formatmsg = nullptr;
  ZanTraceTraceFn m_trace = nullptr;
  ZanTraceHexFn m_traceHex = nullptr;
  ZanTraceBufferingFn m_setBufferingOn = nullptr;
  ZanTraceBufferingFn m_setBufferingOff = nullptr;
  ZanTraceIsBufferingOnFn m_isBufferingOn = nullptr;
  int* m_tracelevel = nullptr;
  ZanTraceSetFileSizeFn m_setfilesize = nullptr;
  ZanTraceGetFileSizeFn m_getfilesize = nullptr;
};

// The location of the current source line, "file.cpp,123:", in the calling
// thread's location buffer.
#define ZAN_LOCATION (CTrace::formatLocation(__FILE__, __LINE__))

// Loads the trace library once per process (under the module lock): the
// install folder's "zantrace.dll", or the bare name when there is no install
// path. Null when loading failed; the next call tries again.
ZAN_EXPORT plat::HMODULE GetTraceDLLHandle();

// Logs event 0xC0020005 at the given source line through a client "LOG" and
// flushes; an assertion never stops the program.
ZAN_EXPORT void ZanLogAssertError(const char* sourceFile, int line);

// An exception filter (see plat::setUnhandledExceptionFilter): logs event
// 0xC002001B through a client "ERRORS" with the location "TRAP" and the
// inserts program path, exception code, exception name and address, flushes,
// and returns 0 (go on with the default handling).
ZAN_EXPORT int HandleFatalException(const plat::ExceptionInfo* info);
