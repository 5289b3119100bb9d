/*
 * Checks the fatal-exception side of the library in three ways: the table that maps exception
 * codes to display names, the exception filter called directly with a made-up record, and real
 * child processes that crash in six ways. The filter is expected to write one TRAP event that
 * names the program path, the code as eight upper-case hex digits, the code's name and the
 * faulting address. It must also return EXCEPTION_CONTINUE_SEARCH, so the fault still ends the
 * process.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "../src/fatal_names.h"
#include "plat/process.h"
#include "plat/winconst.h"
#include "zan/install.h"
#include "zan/trace.h"
#include "zantest/trace_env.h"

namespace {

using zantest::TraceEnv;

TEST(FatalException, EveryCodeHasItsName) {
  struct Case {
    std::uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {0xC0000005u, "Access Violation"},     {0x80000003u, "Breakpoint"},
      {0x80000002u, "Data Misalignment"},    {0xC0000006u, "Page Error"},
      {0xC0000008u, "Invalid Handle"},       {0xC000001Du, "Illegal Instruction"},
      {0xC000008Cu, "Array Bounds Exceeded"}, {0xC000008Du, "Floating Point Error"},
      {0xC0000090u, "Floating Point Error"}, {0xC0000093u, "Floating Point Error"},
      {0xC0000094u, "Divide by zero"},       {0xC0000095u, "Overflow"},
      {0xC0000096u, "Privileged Instruction"}, {0xC00000FDu, "Stack Overflow"},
      {0x80000004u, "UNKNOWN"},              {0xC0000097u, "UNKNOWN"},
      {0u, "UNKNOWN"},
  };
  // Three codes share the name "Floating Point Error", and codes outside the table, including 0,
  // give "UNKNOWN"; a failure prints the code in hex.
  for (const auto& c : cases) EXPECT_STREQ(zan::detail::exceptionName(c.code), c.name) << std::hex << c.code;
}

TEST(FatalException, FilterLogsTheTrapAndContinuesTheSearch) {
  TraceEnv env;
  plat::ExceptionInfo info;
  info.code = plat::EXCEPTION_INT_OVERFLOW;
  info.address = 0x401000;
  // The log pads the address to eight hex digits, so 0x401000 shows as 00401000.
  EXPECT_EQ(HandleFatalException(&info), plat::EXCEPTION_CONTINUE_SEARCH);
  EXPECT_TRUE(env.logged("EVENT 0xC002001B TRAP Exception in " + plat::currentProgramPath() +
                         ": code C0000095 (Overflow) at address 00401000."));
  // A null record is tolerated and still yields EXCEPTION_CONTINUE_SEARCH.
  EXPECT_EQ(HandleFatalException(nullptr), plat::EXCEPTION_CONTINUE_SEARCH);
}

// A real program faults for real; its exception filter logs the trap
// through the trace library, and the program still dies by its signal.
TEST(FatalException, CrashingProgramLogsTheTrap) {
  struct Case {
    const char* kind;
    int signal;
    const char* logged;
  };
  const Case cases[] = {
      {"segv", SIGSEGV, "code C0000005 (Access Violation) at address "},
      {"fpe", SIGFPE, "code C0000094 (Divide by zero) at address "},
      {"ill", SIGILL, "code C000001D (Illegal Instruction) at address "},
      {"trap", SIGTRAP, "code 80000003 (Breakpoint) at address "},
      {"stack", SIGSEGV, "code C00000FD (Stack Overflow) at address "},
      {"bus", SIGBUS, "code C0000006 (Page Error) at address "},
  };
  TraceEnv env;
  // Events bypass the filter: "ERRORS" need not be listed.
  TraceEnv::setComponents("Queue");
  ::setenv("ZAN_REGISTRY_ROOT", (env.dir() / "registry").c_str(), 1);
#if defined(__SANITIZE_THREAD__)
  // The filter does what any fatal-exception logger does in a signal
  // handler (allocate, write a file); the child's ThreadSanitizer must let it.
  std::string tsan = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
  ::setenv("TSAN_OPTIONS", (tsan + ":report_signal_unsafe=0").c_str(), 1);
#endif
  const std::string probe = std::string(ZAN_TEST_BIN_DIR) + "/trace_probe";
  for (const auto& c : cases) {
    plat::Process p;
    ASSERT_EQ(RunProgram({std::string(ZAN_TEST_BIN_DIR) + "\\trace_probe.exe", "crash", c.kind}, &p),
              plat::ERROR_SUCCESS);
    ASSERT_EQ(p.wait(60000), plat::WAIT_OBJECT_0) << c.kind;
    // Stack overflow also dies by SIGSEGV, so only the logged code tells the "stack" case from the
    // "segv" case.
    EXPECT_EQ(p.termSignal(), c.signal) << c.kind;
    // The expected line names the probe in its slash form without extension, as held in probe, and
    // the whole log is printed when the line is missing.
    EXPECT_TRUE(env.logged("EVENT 0xC002001B TRAP Exception in " + probe + ": " + c.logged)) << c.kind << "\n"
                                                                                              << env.log();
  }
  ::unsetenv("ZAN_REGISTRY_ROOT");
}

}  // namespace
