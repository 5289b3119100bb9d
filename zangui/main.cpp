// zangui: the connection manager. One copy runs at a time; a second start
// brings the first one's window back and ends.
#include "app.h"
#include "commands.h"
#include "plat/qtscreen.h"

int main(int argc, char** argv) {
  (void)argc;
  int qtArgc = 1;
  plat::qt::Screen screen(qtArgc, argv);
  // The new-connection wizard, when the program has one, is bound here:
  // zangui::hooks().wizard.
  CZanguiApp app;
  if (!app.InitInstance()) return app.ExitInstance();
  const int code = screen.exec();
  app.ExitInstance();
  return code;
}
