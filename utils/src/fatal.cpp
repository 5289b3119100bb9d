// Fatal-exception logging: the utility library's exception filter.
#include <cinttypes>
#include <string>

#include "fatal_names.h"
#include "plat/process.h"
#include "plat/winconst.h"
#include "zan/trace.h"

namespace zan::detail {

const char* exceptionName(std::uint32_t code) {
  switch (code) {
    case plat::EXCEPTION_ACCESS_VIOLATION: return "Access Violation";
    case plat::EXCEPTION_BREAKPOINT: return "Breakpoint";
    case plat::EXCEPTION_DATATYPE_MISALIGNMENT: return "Data Misalignment";
    case plat::EXCEPTION_IN_PAGE_ERROR: return "Page Error";
    case plat::EXCEPTION_INVALID_HANDLE: return "Invalid Handle";
    case plat::EXCEPTION_ILLEGAL_INSTRUCTION: return "Illegal Instruction";
    case plat::EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "Array Bounds Exceeded";
    case plat::EXCEPTION_INT_DIVIDE_BY_ZERO: return "Divide by zero";
    case plat::EXCEPTION_INT_OVERFLOW: return "Overflow";
    case plat::EXCEPTION_PRIV_INSTRUCTION: return "Privileged Instruction";
    case plat::EXCEPTION_STACK_OVERFLOW: return "Stack Overflow";
    default:
      // Every code in the range from the denormal-operand code to the underflow code gets the one
      // floating-point name.
      if (code >= plat::EXCEPTION_FLT_DENORMAL_OPERAND && code <= plat::EXCEPTION_FLT_UNDERFLOW)
        return "Floating Point Error";
      return "UNKNOWN";
  }
}

}  // namespace zan::detail

// Logs the program path, the exception code, its name and the faulting address to the ERRORS
// trace, then flushes. It returns EXCEPTION_CONTINUE_SEARCH in every case, so other handlers and
// the default handling still run.
int HandleFatalException(const plat::ExceptionInfo* info) {
  // A null info logs nothing.
  if (!info) return plat::EXCEPTION_CONTINUE_SEARCH;
  CTrace trace("ERRORS");
  std::string program = plat::currentProgramPath();
  // Addresses are 64 bits wide here: printed in full, and as 8 digits when
  // they fit, as before.
  trace.LogErrorMsg(ZAN_EVT_EXCEPTION, "TRAP", "%s%08X%s%08" PRIXPTR, program.c_str(), info->code,
                    zan::detail::exceptionName(info->code), info->address);
  trace.Flush();
  return plat::EXCEPTION_CONTINUE_SEARCH;
}
