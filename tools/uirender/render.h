#pragma once
// Rendering the dialogs of a resource library offscreen: the render tool's
// work, and what its test checks for every template.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/qtscreen.h"

namespace uirender {

struct Rendered {
  bool ok = false;
  std::string error;                          // why not, when !ok
  std::vector<plat::qt::TextMisfit> misfits;  // texts clipped in the real font
  std::vector<plat::qt::LayoutFault> layout;  // controls over others or cut off
  std::vector<std::string> scriptFailures;
};

// Makes template `id` of the module (a child template, a page or panel, is
// shown as a window of its own), runs the script's steps on it (the script
// driver's text; empty for none), and saves its picture as PNG. Needs a
// plat::qt::Screen on the calling thread.
Rendered renderTemplate(plat::HMODULE module, std::uint32_t id, const std::string& script, const std::string& pngPath);

// A wizard panel (template panelId) inside the wizard frame (frameId),
// where the kit places it, the frame showing the title, heading and
// picture of the wizard whose title string is titleId; saved as PNG. What
// does not fit is reported as for a template alone, the panel counting as
// one control of the frame.
Rendered renderPanelInFrame(plat::HMODULE module, std::uint32_t frameId, std::uint32_t panelId, std::uint32_t titleId,
                            const std::string& pngPath);

// A frame with menu `menuId` of the module as its menu bar and a list view
// as its view, pop-up `popupIndex` of the bar open below it (its owner
// prepared it first), saved as PNG.
Rendered renderMenuFrame(plat::HMODULE module, std::uint32_t menuId, int popupIndex, const std::string& pngPath);

// The connection list's large status pictures the owner-drawn window shows:
// idle, connected, service running.
inline constexpr std::uint32_t kOwnerDrawnPictures[] = {263, 268, 272};
// Where the owner-drawn window places its pictures, in its client area.
inline constexpr int kPictureSize = 32;
inline constexpr int kPictureGap = 16;
plat::Rect pictureRect(int index);

// A small window with one owner-drawn static control a bitmap of the
// module, each drawn by its owner on WM_DRAWITEM (the bitmap laid over the
// button face, its black transparent), saved as PNG. Not ok when the module
// lacks one of the bitmaps.
Rendered renderOwnerDrawnPictures(plat::HMODULE module, const std::vector<std::uint32_t>& bitmapIds,
                                  const std::string& pngPath);

// The ids of the module's dialog templates.
std::vector<std::uint32_t> templateIds(plat::HMODULE module);

// Reports a picture's result on err (each clipped text, each script
// failure); the exit status: 0 fine, 1 something to fix, 2 no picture.
int report(const std::string& what, const Rendered& r, std::FILE* err);

// Renders every dialog template of the module (the library at libPath) as
// <folder>/<library name>_<id>.png, and, when the module has the status
// pictures, the owner-drawn window as <folder>/<library name>_pictures.png,
// each file's name on out. A library with no template to render is said so
// on err and is status 2: an empty folder must not pass for a clean run.
int renderAll(plat::HMODULE module, const std::string& libPath, const std::string& folder, std::FILE* out,
              std::FILE* err);

}  // namespace uirender
