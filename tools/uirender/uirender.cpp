// uirender: renders dialogs of a resource library offscreen to PNG.
//
//   uirender <library> <template id> <file.png> [<script>]
//       one dialog; the script (a file of script-driver steps: "type 1081
//       text", "pick 1250 0", "click 1253", ...) runs first, to show a later
//       state
//   uirender <library> --menu <menu id> <file.png> [<pop-up index>]
//       a frame with that menu as its menu bar and the pop-up (the first
//       by default) open
//   uirender <library> --all <folder>
//       every dialog, as <folder>/<library name>_<id>.png, and the
//       connection list's status pictures drawn by their owner in a small
//       window, as <folder>/<library name>_pictures.png; a library without
//       any dialog is an error
//
// Either way, each control whose text does not fit it in the real font is
// reported, and the exit status is 1 when there was one (2 for misuse).
#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plat/module.h"
#include "plat/qtscreen.h"
#include "render.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6 || (argc == 6 && std::string(argv[2]) != "--menu")) {
    std::fprintf(stderr,
                 "usage: uirender <library> <template id> <file.png> [<script>]\n"
                 "       uirender <library> --menu <menu id> <file.png> [<pop-up index>]\n"
                 "       uirender <library> --all <folder>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string libPath = std::filesystem::absolute(argv[1]).string();
  plat::Module lib(libPath);
  if (!lib) {
    std::fprintf(stderr, "uirender: cannot load %s: %s\n", libPath.c_str(), plat::lastModuleError().c_str());
    return 2;
  }
  int qtArgc = 1;
  plat::qt::Screen screen(qtArgc, argv);
  const std::string mode = argv[2];
  if (mode == "--all") return uirender::renderAll(lib.get(), libPath, argv[3], stdout, stderr);
  if (mode == "--menu") {
    if (argc < 5) return 2;
    const unsigned long menuId = std::strtoul(argv[3], nullptr, 10);
    const int popup = argc == 6 ? std::atoi(argv[5]) : 0;
    return uirender::report(
        argv[4], uirender::renderMenuFrame(lib.get(), static_cast<std::uint32_t>(menuId), popup, argv[4]), stderr);
  }
  char* end = nullptr;
  const unsigned long id = std::strtoul(argv[2], &end, 10);
  if (*end != '\0' || id == 0 || id > 0xFFFF) {
    std::fprintf(stderr, "uirender: bad template id %s\n", argv[2]);
    return 2;
  }
  std::string script;
  if (argc == 5) {
    std::ifstream in(argv[4]);
    if (!in) {
      std::fprintf(stderr, "uirender: cannot read %s\n", argv[4]);
      return 2;
    }
    std::ostringstream s;
    s << in.rdbuf();
    script = s.str();
  }
  return uirender::report(argv[3], uirender::renderTemplate(lib.get(), static_cast<std::uint32_t>(id), script, argv[3]),
                          stderr);
}
