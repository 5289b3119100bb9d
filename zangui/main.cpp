// zangui: the connection manager. One copy runs at a time; a second start
// brings the first one's window back and ends.
#include "app.h"
#include "commands.h"
#include "plat/qtscreen.h"
#include "wizard.h"

int main(int argc, char** argv) {
  (void)argc;
  int qtArgc = 1;
  plat::qt::Screen screen(qtArgc, argv);
  zangui::hooks().wizard = [](CWnd* frame, CguiConnection& connection, std::uint16_t authority,
                              const std::vector<std::string>& connections) {
    CguiWizard wizard(frame, &connection, authority, connections);
    return static_cast<int>(wizard.DoModal());
  };
  CZanguiApp app;
  // The program ends with its frame, not when its last dialog closes.
  app.SetNoAutoExit(1);
  if (!app.InitInstance()) return app.ExitInstance();
  const int code = screen.exec();
  app.ExitInstance();
  return code;
}
