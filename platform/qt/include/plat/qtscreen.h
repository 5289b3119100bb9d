#pragma once
// The screen: Qt 6 Widgets peers of the window model (plat/ui.h). Linked
// only by programs that show windows; no Qt header comes with this one.
//
// While a Screen exists, every model window of its thread gets a widget
// that follows the model's state, and a person's input on a widget enters
// the model through the user-action entry points (plat/ui_input.h), as the
// test script driver's steps do. Message boxes and the open-file dialog are
// asked with QMessageBox and QFileDialog. Qt's event loop is the outer
// loop: the thread's message queue is served from it (a socket notifier on
// the queue's descriptor and a single-shot timer for its next timer), also
// inside modal dialogs, which run as Qt's nested loops. WM_QUIT ends exec().
//
// Programs use Qt's Fusion style; the dialog font is mapped to a real font
// (kRealDialogFont), in which text is measured for the fit check below.
#include <memory>
#include <string>
#include <vector>

#include "plat/ui.h"

namespace plat::qt {

inline constexpr const char* kRealDialogFont = "DejaVu Sans";
inline constexpr int kRealDialogFontPixels = 11;

class Screen {
 public:
  // On the thread that will show windows (Qt's GUI thread). Makes the Qt
  // application when there is none yet, with argc and argv.
  Screen(int& argc, char** argv);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Runs Qt's loop until WM_QUIT reaches it; returns the quit's exit code.
  int exec();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Saves the picture of a model window (its client area) as PNG. False when
// it has no widget or the file cannot be written.
bool renderWindow(HWND hwnd, const std::string& pngPath);
// Saves the picture of a frame with pop-up `popupIndex` of its menu bar
// open below it (the owner prepared it: WM_INITMENUPOPUP). False when the
// window is no frame on screen or has no such pop-up.
bool renderFrameWithMenu(HWND frame, int popupIndex, const std::string& pngPath);
// Saves the picture of a window with the context menu its thread has open
// (TrackPopupMenu) drawn where it shows; called from Qt's loop while the
// menu runs. False when the window has no widget or no menu is open.
bool renderWindowWithOpenMenu(HWND hwnd, const std::string& pngPath);

// The controls of a window whose text, in the real font, needs more room
// than the control gives it (a clipped label). A list view in its icon,
// small-icon or list mode is looked at label by label, in the font as the
// display the program runs on gives it, against the room its peer paints
// the label in: each label cut or elided is one misfit carrying the item's
// text and the view's id.
struct TextMisfit {
  int id = 0;
  std::string className;
  std::string text;
  int needed = 0;     // pixels, width or height
  int available = 0;
  bool height = false;  // the height does not fit (else the width)
};
std::vector<TextMisfit> textsThatDoNotFit(HWND hwnd);

// A control that hides part of another, or is cut off by its dialog's edge.
// Every shown control of the window and of its child dialogs is looked at;
// a child dialog (a wizard's panel) counts as one control of its parent
// too. A group box frames others and is left out; a combo box counts with
// its closed height.
struct LayoutFault {
  int id = 0;
  std::string className;
  int other = 0;  // the control it overlaps; 0 when it leaves its dialog's client area
  std::string otherClassName;
  Rect rect;       // in its dialog's client area
  Rect otherRect;  // the other control's, or the client area
};
std::vector<LayoutFault> layoutFaults(HWND hwnd);

}  // namespace plat::qt
