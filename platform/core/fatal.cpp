/*
 * Turns fatal signals into an ExceptionInfo with a Windows exception code for one process-wide
 * filter, then lets the process end by the same signal. setUnhandledExceptionFilter installs the
 * handlers once and swaps the filter atomically. For the filter to run after a stack overflow, a
 * thread needs its own alternate stack from prepareThreadForFatalSignals. A thread-local record
 * unmaps that stack when the thread ends.
 */
#include "plat/fatal.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "plat/winconst.h"

namespace plat {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
// Room for the filter's work (formatting, file I/O) after a stack overflow.
constexpr std::size_t kAltStackSize = 256 * 1024;
// A fault this close below the stack pointer is the stack running over.
constexpr std::uintptr_t kStackSlack = 64 * 1024;

std::atomic<ExceptionFilter> g_filter{nullptr};
std::once_flag g_installed;
// A thread's alternate signal stack, given back when the thread ends.
struct AltStack {
  void* mem = nullptr;
  // The alternate stack is disabled before its memory is unmapped, so no signal can land on freed
  // pages.
  ~AltStack() {
    if (!mem) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    ::sigaltstack(&ss, nullptr);
    ::munmap(mem, kAltStackSize);
  }
};
thread_local AltStack t_altStack;

std::uintptr_t instructionAddress(const ucontext_t* uc, [[maybe_unused]] const siginfo_t* si) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  // On other architectures the fault address from siginfo is reported as the instruction address.
  return reinterpret_cast<std::uintptr_t>(si->si_addr);
#endif
}

std::uintptr_t stackPointer(const ucontext_t* uc) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
  // Returning 0 turns off the stack-overflow test in onFatalSignal.
  return 0;
#endif
}

void onFatalSignal(int sig, siginfo_t* si, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  ExceptionInfo info;
  info.signal = sig;
  info.address = instructionAddress(uc, si);
  info.dataAddress = reinterpret_cast<std::uintptr_t>(si->si_addr);
  bool overflow = false;
  if (sig == SIGSEGV) {
    std::uintptr_t sp = stackPointer(uc);
    // Overflow means the access lies under 64 KiB below or 4 KiB above the stack pointer. With sp
    // 0x10000, an access at 0xF000 qualifies. One at 0x0 does not, since 0x0 + 0x10000 is not
    // above sp.
    overflow = sp != 0 && info.dataAddress < sp + 4096 && info.dataAddress + kStackSlack > sp;
  }
  info.code = exceptionCodeForSignal(sig, si->si_code, overflow);
  if (ExceptionFilter filter = g_filter.load()) filter(&info);
  // End by the signal: the default action on the pending signal once this
  // handler returns (a fault would repeat, but a breakpoint would not).
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void install() {
  for (int sig : kSignals) {
    struct sigaction sa{};
    sa.sa_sigaction = onFatalSignal;
    // SA_ONSTACK runs the handler on the thread's alternate stack when it has one, else on the
    // faulting stack.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

std::uint32_t exceptionCodeForSignal(int signal, int siCode, bool stackOverflow) {
  switch (signal) {
    case SIGSEGV:
      return stackOverflow ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
      // A misaligned access; else a mapped page that could not be read in.
      return siCode == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      // A privileged opcode or register gives the privileged-instruction code; every other SIGILL
      // is an illegal instruction.
      return (siCode == ILL_PRVOPC || siCode == ILL_PRVREG) ? EXCEPTION_PRIV_INSTRUCTION
                                                            : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (siCode) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        // Any other SIGFPE code maps to invalid floating-point operation.
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGTRAP:
      return siCode == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
    default:
      return 0;
  }
}

void prepareThreadForFatalSignals() {
  // Once per thread; a failed mmap or sigaltstack leaves the thread without one, and a later call
  // tries again.
  if (t_altStack.mem) return;
  void* mem = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kAltStackSize;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(mem, kAltStackSize);
    return;
  }
  t_altStack.mem = mem;
}

ExceptionFilter setUnhandledExceptionFilter(ExceptionFilter filter) {
  // Handlers are installed on the first call only, but every calling thread gets its own alternate
  // stack.
  std::call_once(g_installed, install);
  prepareThreadForFatalSignals();
  return g_filter.exchange(filter);
}

}  // namespace plat
