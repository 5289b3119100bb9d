/*
 * Checks how the platform turns fatal signals into exception codes and runs an unhandled-exception
 * filter. A table test maps a signal, its si_code and a stack-overflow flag to the code
 * exceptionCodeForSignal returns. Death tests then raise real faults in a child process. crashWith
 * installs reportingFilter just before each fault, so the filter prints a line to stderr. The
 * child must still die by the original signal. A last test checks that setting a filter returns
 * the previous one, and that a prepared thread gets its own alternate signal stack.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "plat/fatal.h"
#include "plat/winconst.h"
#include "zantest/faults.h"
#include "zantest/temp_dir.h"

namespace {

// The same SIGSEGV/SEGV_MAPERR pair gives two different codes depending on the overflow flag
// alone. SI_KERNEL under SIGTRAP counts as a breakpoint just as TRAP_BRKPT does. SIGTERM, which
// has no entry of its own, yields 0.
TEST(Fatal, SignalsMapToExceptionCodes) {
  struct Case {
    int signal;
    int siCode;
    bool overflow;
    std::uint32_t code;
  };
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, false, plat::EXCEPTION_ACCESS_VIOLATION},
      {SIGSEGV, SEGV_ACCERR, false, plat::EXCEPTION_ACCESS_VIOLATION},
      {SIGSEGV, SEGV_MAPERR, true, plat::EXCEPTION_STACK_OVERFLOW},
      {SIGBUS, BUS_ADRALN, false, plat::EXCEPTION_DATATYPE_MISALIGNMENT},
      {SIGBUS, BUS_ADRERR, false, plat::EXCEPTION_IN_PAGE_ERROR},
      {SIGBUS, BUS_OBJERR, false, plat::EXCEPTION_IN_PAGE_ERROR},
      {SIGILL, ILL_ILLOPC, false, plat::EXCEPTION_ILLEGAL_INSTRUCTION},
      {SIGILL, ILL_ILLOPN, false, plat::EXCEPTION_ILLEGAL_INSTRUCTION},
      {SIGILL, ILL_PRVOPC, false, plat::EXCEPTION_PRIV_INSTRUCTION},
      {SIGILL, ILL_PRVREG, false, plat::EXCEPTION_PRIV_INSTRUCTION},
      {SIGFPE, FPE_INTDIV, false, plat::EXCEPTION_INT_DIVIDE_BY_ZERO},
      {SIGFPE, FPE_INTOVF, false, plat::EXCEPTION_INT_OVERFLOW},
      {SIGFPE, FPE_FLTDIV, false, plat::EXCEPTION_FLT_DIVIDE_BY_ZERO},
      {SIGFPE, FPE_FLTOVF, false, plat::EXCEPTION_FLT_OVERFLOW},
      {SIGFPE, FPE_FLTUND, false, plat::EXCEPTION_FLT_UNDERFLOW},
      {SIGFPE, FPE_FLTRES, false, plat::EXCEPTION_FLT_INEXACT_RESULT},
      {SIGFPE, FPE_FLTINV, false, plat::EXCEPTION_FLT_INVALID_OPERATION},
      {SIGFPE, FPE_FLTSUB, false, plat::EXCEPTION_ARRAY_BOUNDS_EXCEEDED},
      {SIGTRAP, TRAP_BRKPT, false, plat::EXCEPTION_BREAKPOINT},
      {SIGTRAP, SI_KERNEL, false, plat::EXCEPTION_BREAKPOINT},
      {SIGTRAP, TRAP_TRACE, false, plat::EXCEPTION_SINGLE_STEP},
      {SIGTERM, 0, false, 0},
  };
  // The failure message names the signal and si_code, so a wrong row can be found in the table.
  for (const auto& c : cases)
    EXPECT_EQ(plat::exceptionCodeForSignal(c.signal, c.siCode, c.overflow), c.code)
        << c.signal << "/" << c.siCode;
}

// The filter reports on stderr, with async-signal-safe calls only.
int reportingFilter(const plat::ExceptionInfo* info) {
  // The report is formatted into a stack buffer and handed straight to write(2) with n as its
  // length; nothing here allocates. The address is reported only as set or zero.
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "filter: code=%08X address=%s\n", info->code,
                        info->address != 0 ? "set" : "zero");
  ssize_t ignored = ::write(2, buf, static_cast<std::size_t>(n));
  (void)ignored;
  // Continuing the search leaves the fault to its default end, which is why each death test below
  // expects the child to be killed by the original signal.
  return plat::EXCEPTION_CONTINUE_SEARCH;
}

// The filter is installed inside the death-test child, right before the fault. The parent process
// never has it set by this test.
void crashWith(void (*fault)()) {
  plat::setUnhandledExceptionFilter(reportingFilter);
  fault();
}

TEST(FatalDeathTest, TheFilterSeesEachFaultAndTheProgramStillDies) {
  // The "threadsafe" style runs each EXPECT_EXIT in a freshly started copy of the test binary, not
  // a plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The regex is matched against the child's stderr. The code appears as eight uppercase hex
  // digits from %08X, and "address=set" shows the filter received a non-zero fault address.
  EXPECT_EXIT(crashWith(zantest::writeToLowAddress), testing::KilledBySignal(SIGSEGV),
              "filter: code=C0000005 address=set");
  EXPECT_EXIT(crashWith(zantest::divideByZero), testing::KilledBySignal(SIGFPE), "filter: code=C0000094 address=set");
  EXPECT_EXIT(crashWith(zantest::illegalInstruction), testing::KilledBySignal(SIGILL),
              "filter: code=C000001D address=set");
  EXPECT_EXIT(crashWith(zantest::breakpoint), testing::KilledBySignal(SIGTRAP), "filter: code=80000003 address=set");
  // A stack overflow still arrives as SIGSEGV. For a handler to run at all, it needs an alternate
  // signal stack, which the next test checks per thread.
  EXPECT_EXIT(crashWith(zantest::overflowStack), testing::KilledBySignal(SIGSEGV), "filter: code=C00000FD address=set");
  EXPECT_EXIT(crashWith(zantest::pageError), testing::KilledBySignal(SIGBUS), "filter: code=C0000006 address=set");
}

TEST(Fatal, SettingTheFilterReturnsThePreviousOne) {
  // Putting the old filter back both tests the return value and restores whatever filter was there
  // before.
  plat::ExceptionFilter old = plat::setUnhandledExceptionFilter(reportingFilter);
  EXPECT_EQ(plat::setUnhandledExceptionFilter(old), reportingFilter);
  // Threads get an alternate stack of their own, released when they end.
  std::thread t([] {
    // Each thread prepares its own stack. The query below must then show the alternate stack
    // enabled and at least 64 KiB in size.
    plat::prepareThreadForFatalSignals();
    stack_t ss{};
    ASSERT_EQ(::sigaltstack(nullptr, &ss), 0);
    EXPECT_EQ(ss.ss_flags & SS_DISABLE, 0);
    EXPECT_GE(ss.ss_size, 64u * 1024);
  });
  t.join();
}

}  // namespace
