// Another program asking a running frame to come back: finds the shared
// window by class and title, restores it and makes it the foreground
// window. Exit 0 when both requests went out, 1 when none was found, 2
// when a request failed.
#include "plat/ui_frame.h"
#include "plat/window.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const plat::HWND h = plat::findWindow(argv[1], argv[2]);
  if (h == 0) return 1;
  if (!plat::showWindow(h, plat::SW_RESTORE)) return 2;
  if (!plat::setForegroundWindow(h)) return 2;
  return 0;
}
