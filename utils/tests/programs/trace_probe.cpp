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
  if (!std::strcmp(kind, "segv")) testing_support::writeToLowAddress();
  else if (!std::strcmp(kind, "fpe")) testing_support::divideByZero();
  else if (!std::strcmp(kind, "ill")) testing_support::illegalInstruction();
  else if (!std::strcmp(kind, "trap")) testing_support::breakpoint();
  else if (!std::strcmp(kind, "stack")) testing_support::overflowStack();
  else if (!std::strcmp(kind, "bus")) testing_support::pageError();
  return 3;  // no fault happened
}
