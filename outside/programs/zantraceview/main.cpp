// The trace viewer: shows the trace log ("zantrace.log" beside the program
// in the install folder, or the file named on the command line) in a
// read-only window and follows it until the window is closed.
#include <filesystem>
#include <string>

#include "plat/process.h"
#include "plat/qtscreen.h"
#include "viewer.h"

int main(int argc, char** argv) {
  const std::string log =
      argc > 1 ? std::string(argv[1])
               : (std::filesystem::path(plat::currentProgramPath()).parent_path() / "zantrace.log").string();
  plat::qt::Screen screen(argc, argv);
  zantraceview::TraceViewer viewer(log);
  if (viewer.window() == 0) return 1;
  return screen.exec();
}
