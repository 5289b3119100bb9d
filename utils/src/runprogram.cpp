/*
 * Starts a program from an argument list, or from a fixed command line first split into that list,
 * returning the start's error code and handing over the process only on success.
 */
#include "cmdline.h"
#include "plat/process.h"
#include "plat/winconst.h"
#include "zan/install.h"

std::uint32_t RunProgram(const std::vector<std::string>& argv, plat::Process* process) {
  if (process) process->close();  // no handle unless one was started
  plat::Process started;
  std::uint32_t rc = plat::Process::start(argv, started);
  if (rc != plat::ERROR_SUCCESS) return rc;
  if (process) *process = std::move(started);
  return plat::ERROR_SUCCESS;
}

std::uint32_t RunProgram(FixedCommandLine commandLine, plat::Process* process) {
  return RunProgram(zan::detail::splitCommandLine(commandLine.text()), process);
}
