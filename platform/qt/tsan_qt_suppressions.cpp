// ThreadSanitizer suppressions for the programs that link Qt (the screen's
// tests, the render tool), compiled into them.
//
// Why: Qt and the font libraries it loads are not built with
// ThreadSanitizer, so the synchronisation inside them (their atomics, their
// own threads and thread pools, the font database's locks) is invisible to
// it and shows as races within those libraries. Only reports that arise
// inside these libraries are suppressed; our code is checked as everywhere
// else. This is the one place such suppressions are kept.
extern "C" const char* __tsan_default_suppressions();
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libqoffscreen.so\n"
         "called_from_lib:libqxcb.so\n"
         "called_from_lib:libQt6XcbQpa.so.6\n"
         "called_from_lib:libxcb.so.1\n"
         "called_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:libQt6Core.so.6\n"
         "race:libQt6Gui.so.6\n"
         "race:libQt6Widgets.so.6\n";
}

// LeakSanitizer's, for the same programs on a real X display: the session
// bus library that Qt's xcb platform loads keeps a buffer to the end of the
// process. Only allocations made inside it are suppressed.
extern "C" const char* __lsan_default_suppressions();
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so.3\n";
}
