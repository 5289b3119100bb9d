// The utility library's part of tracing: loading the trace library once per
// process, and assertion logging.
#include <cstdio>
#include <string>

#include "libstate.h"
#include "plat/winconst.h"
#include "zan/trace.h"

plat::HMODULE GetTraceDLLHandle() {
  auto& st = zan::detail::libraryState();
  std::lock_guard lock(st.moduleLock);
  if (!st.traceLibrary) {
    std::string name;
    if (zan::detail::readInstallPath(name)) {
      if (name.back() != '\\' && name.back() != '/') name += '\\';
      name += "zantrace.dll";
    } else {
      name = "zantrace.dll";
    }
    std::uint32_t error = 0;
    st.traceLibrary = plat::loadLibrary(name, &error);
    // Tracing goes on without the library, silently; code refused for where
    // it lies is said once, or no one would know why nothing is traced.
    if (!st.traceLibrary && error == plat::ERROR_ACCESS_DENIED && !st.toldTraceRefused) {
      st.toldTraceRefused = true;
      std::fprintf(stderr, "the trace library is not loaded: %s\n", plat::lastModuleError().c_str());
    }
  }
  return st.traceLibrary;
}

void ZanLogAssertError(const char* sourceFile, int line) {
  CTrace trace("LOG");
  // A buffer of its own: the caller may be in the middle of formatting the
  // thread's location buffer.
  char location[CTrace::kLocationSize];
  const char* name = sourceFile ? sourceFile : "";
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  std::snprintf(location, sizeof location, "%s,%d:", name, line);
  trace.LogErrorMsg(ZAN_EVT_ASSERT_FAILED, location, nullptr);
  trace.Flush();
}
