#pragma once
// The last word on a fatal fault: the signals that Windows raises as
// exceptions (access violation, illegal instruction, division by zero, ...)
// are handed, with their exception code and address, to one process-wide
// filter; then the program ends by the signal as it would have.
#include <cstdint>

namespace plat {

struct ExceptionInfo {
  std::uint32_t code = 0;          // EXCEPTION_* (plat/winconst.h)
  std::uintptr_t address = 0;      // the instruction that faulted
  std::uintptr_t dataAddress = 0;  // the address accessed, for memory faults
  int signal = 0;
};

// Called on the faulting thread, on a stack of its own when the fault was a
// stack overflow. Its result is not used: the program ends either way.
using ExceptionFilter = int (*)(const ExceptionInfo* info);

// Sets the filter (null: none) and returns the previous one. The first call
// takes over SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP and gives the
// calling thread an alternate signal stack; other threads get one through
// prepareThreadForFatalSignals.
ExceptionFilter setUnhandledExceptionFilter(ExceptionFilter filter);
// Gives the calling thread an alternate signal stack, so that the filter
// runs even when the thread overflowed its own stack.
void prepareThreadForFatalSignals();

// The exception code of a fatal signal with its si_code; stackOverflow
// marks a SIGSEGV just beyond the stack.
std::uint32_t exceptionCodeForSignal(int signal, int siCode, bool stackOverflow);

}  // namespace plat
