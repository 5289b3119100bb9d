// A program of the product as the fatal-exception tests see it: it installs
// the utility library's exception filter and then really faults. Its
// registry comes from ZAN_REGISTRY_ROOT, set by the test.
#include <cstring>

#include "plat/fatal.h"
#include "zan/trace.h"
#include "zantest/faults.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "crash") != 0) return 2;
  plat::setUnhandledExceptionFilter(HandleFatalException);
  const char* kind = argv[2];
  if (!std::strcmp(kind, "segv"))
    zantest::writeToLowAddress();
  else if (!std::strcmp(kind, "fpe"))
    zantest::divideByZero();
  else if (!std::strcmp(kind, "ill"))
    zantest::illegalInstruction();
  else if (!std::strcmp(kind, "trap"))
    zantest::breakpoint();
  else if (!std::strcmp(kind, "stack"))
    zantest::overflowStack();
  else if (!std::strcmp(kind, "bus"))
    zantest::pageError();
  return 3;  // no fault happened
}
