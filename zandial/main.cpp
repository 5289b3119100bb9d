// zandial [/u:<account>] [/p:<password>] [/o:<unit>] [/x] [/s] [<connection>]
// The dialer: connects the connection (the product's current one without a
// name) or its backups, and exits with what happened (CDialerApp).
#include <string>

#include "cmdline.h"
#include "dialerapp.h"
#include "plat/fatal.h"
#include "plat/qtscreen.h"
#include "zan/trace.h"

int main(int argc, char** argv) {
  plat::setUnhandledExceptionFilter(&HandleFatalException);
  std::string line = zandial::JoinArguments(argc, argv);
  // A password given on the command line is not left for others to read.
  zandial::WipePasswordArguments(argc, argv);
  int qtArgc = 1;
  plat::qt::Screen screen(qtArgc, argv);
  zandial::CDialerApp app;
  app.SetInstanceHandle(nullptr);
  // The run is a row of dialogs: the end of one must not end the next.
  app.SetNoAutoExit(1);
  app.InitInstance(line);
  zandial::WipeString(line);
  return app.ExitInstance();
}
