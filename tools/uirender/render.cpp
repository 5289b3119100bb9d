/*
 * Builds windows offscreen from a module's resources and saves each as a PNG, gathering clipped
 * texts and layout faults on the way. renderTemplate, renderPanelInFrame, renderMenuFrame and
 * renderOwnerDrawnPictures each make their window, run pending events, measure it, capture it and
 * destroy it. Each returns a Rendered whose error is set whenever it stops early. report turns a
 * Rendered into messages and an exit status of 0, 1 or 2. renderAll walks every template of a
 * module, then the owner-drawn pictures, and keeps the worst status.
 */
#include "render.h"

#include <QApplication>

#include <algorithm>
#include <filesystem>

#include "kit/kitids.h"
#include "plat/gdi.h"
#include "plat/resource.h"
#include "plat/ui.h"
#include "plat/ui_frame.h"
#include "plat/ui_menu.h"
#include "plat/ui_script.h"

namespace uirender {

// A module without a resource script yields an empty list, which renderAll treats as nothing to
// render.
std::vector<std::uint32_t> templateIds(plat::HMODULE module) {
  std::vector<std::uint32_t> out;
  if (const auto res = plat::moduleResources(module))
    for (const auto& [id, d] : res->dialogs) out.push_back(id);
  return out;
}

// The template is copied, never changed in the module. The window is destroyed on every path once
// it exists, whether the script is refused or the capture fails.
Rendered renderTemplate(plat::HMODULE module, std::uint32_t id, const std::string& script, const std::string& pngPath) {
  Rendered out;
  const auto res = plat::moduleResources(module);
  if (!res) {
    out.error = "the module has no resource script";
    return out;
  }
  const auto it = res->dialogs.find(id);
  if (it == res->dialogs.end()) {
    out.error = "no dialog template " + std::to_string(id);
    return out;
  }
  plat::DialogTemplate tpl = it->second;
  // A child template would need a parent, so it becomes a popup of its own; the other style bits
  // are kept as they are.
  if (tpl.style & plat::WS_CHILD) tpl.style = (tpl.style & ~plat::WS_CHILD) | plat::WS_POPUP;
  tpl.style |= plat::WS_VISIBLE;
  // Buttons 1 and 2 end the dialog as every dialog of the system does; the
  // picture is taken of what is left when they are not pressed.
  const plat::HWND dlg = plat::createDialogIndirect(tpl, 0, {});
  if (!dlg) {
    out.error = "template " + std::to_string(id) + " names an unknown control class";
    return out;
  }
  {
    // The script object lives only in this block, so it is gone before events run and the picture
    // is taken.
    plat::UiScript steps;
    steps.setTarget(dlg);
    steps.setEndDialogsLeftOpen(false);
    std::string error;
    // A script that does not parse is refused before any step runs. A step that fails while
    // running only lands in scriptFailures, and the picture is still taken.
    if (!steps.addSteps(script, &error)) {
      plat::destroyWindow(dlg);
      out.error = "script: " + error;
      return out;
    }
    steps.runSteps();
    out.scriptFailures = steps.failures();
  }
  // Pending events run first so that the measurements and the capture see the state the script
  // left.
  QApplication::processEvents();
  out.misfits = plat::qt::textsThatDoNotFit(dlg);
  out.layout = plat::qt::layoutFaults(dlg);
  out.ok = plat::qt::renderWindow(dlg, pngPath);
  if (!out.ok) out.error = "cannot write " + pngPath;
  plat::destroyWindow(dlg);
  return out;
}

// The frame is always a popup and the panel always a child of it. Misfits and layout faults are
// measured on the frame, so the panel counts as one of its controls.
Rendered renderPanelInFrame(plat::HMODULE module, std::uint32_t frameId, std::uint32_t panelId, std::uint32_t titleId,
                            const std::string& pngPath) {
  Rendered out;
  const auto res = plat::moduleResources(module);
  if (!res) {
    out.error = "the module has no resource script";
    return out;
  }
  const auto frameIt = res->dialogs.find(frameId);
  const auto panelIt = res->dialogs.find(panelId);
  if (frameIt == res->dialogs.end() || panelIt == res->dialogs.end()) {
    // When both templates are missing, only frameId is named.
    out.error = "no dialog template " + std::to_string(frameIt == res->dialogs.end() ? frameId : panelId);
    return out;
  }
  plat::DialogTemplate frameTpl = frameIt->second;
  frameTpl.style = (frameTpl.style & ~plat::WS_CHILD) | plat::WS_POPUP | plat::WS_VISIBLE;
  const plat::HWND frame = plat::createDialogIndirect(frameTpl, 0, {});
  plat::DialogTemplate panelTpl = panelIt->second;
  panelTpl.style = (panelTpl.style & ~plat::WS_POPUP) | plat::WS_CHILD | plat::WS_VISIBLE;
  // The panel is made only when the frame exists, so a failed frame gives a null panel too and the
  // one check below covers both.
  const plat::HWND panel = frame ? plat::createDialogIndirect(panelTpl, frame, {}) : 0;
  if (!panel) {
    if (frame) plat::destroyWindow(frame);
    // The failing template is named. If frame 265 fails, the message names 265. If the frame is
    // made but panel 344 fails, it names 344.
    out.error = "template " + std::to_string(frame ? panelId : frameId) + " names an unknown control class";
    return out;
  }
  // SWP_NOSIZE keeps the panel's own size; only its place inside the frame is set.
  plat::setWindowPos(panel, kit::kPanelX, kit::kPanelY, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
  // The title, heading and picture are each optional. A missing string or bitmap leaves that part
  // of the frame as its template made it.
  if (const auto title = plat::loadString(module, titleId)) plat::setWindowText(frame, *title);
  if (const auto heading = plat::loadString(module, titleId + kit::kHeadingOffset))
    plat::setDlgItemText(frame, kit::IDC_WIZARD_HEADING, *heading);
  if (const plat::HIMAGE picture = plat::loadBitmap(module, titleId + kit::kPictureOffset))
    plat::sendDlgItemMessage(frame, kit::IDC_WIZARD_PICTURE, plat::STM_SETIMAGE, plat::IMAGE_BITMAP,
                             static_cast<plat::LPARAM>(picture));
  QApplication::processEvents();
  out.misfits = plat::qt::textsThatDoNotFit(frame);
  out.layout = plat::qt::layoutFaults(frame);
  out.ok = plat::qt::renderWindow(frame, pngPath);
  if (!out.ok) out.error = "cannot write " + pngPath;
  plat::destroyWindow(frame);
  return out;
}

Rendered renderMenuFrame(plat::HMODULE module, std::uint32_t menuId, int popupIndex, const std::string& pngPath) {
  Rendered out;
  // On every path after this check, either the frame owns the menu or the menu is destroyed here.
  const plat::HMENU menu = plat::loadMenu(module, menuId);
  if (!menu) {
    out.error = "no menu " + std::to_string(menuId);
    return out;
  }
  const plat::HWND frame = plat::createFrameWindow(
      "Menu " + std::to_string(menuId), plat::WS_OVERLAPPED | plat::WS_CAPTION | plat::WS_VISIBLE, {40, 40, 520, 320},
      menu, [](plat::HWND h, std::uint32_t msg, plat::WPARAM wp, plat::LPARAM lp) {
        return plat::defFrameProc(h, msg, wp, lp);
      });
  if (!frame) {
    plat::destroyMenu(menu);
    out.error = "cannot make a frame";
    return out;
  }
  const plat::Rect client = plat::getClientRect(frame);
  // The list view fills the whole client area, so the dropped pop-up is drawn over the list's
  // rows.
  const plat::HWND list = plat::createControl("SysListView32", "", plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_BORDER,
                                              client, frame, plat::kFrameViewId);
  // Three rows give the list something to show beneath the open pop-up.
  for (const char* name : {"Office", "Home", "Road"}) {
    plat::LVITEM it;
    it.mask = plat::LVIF_TEXT;
    it.iItem = 99;
    it.pszText = const_cast<char*>(name);
    plat::sendMessage(list, plat::LVM_INSERTITEM, 0, reinterpret_cast<plat::LPARAM>(&it));
  }
  QApplication::processEvents();
  out.ok = plat::qt::renderFrameWithMenu(frame, popupIndex, pngPath);
  // renderFrameWithMenu reports both a missing pop-up and a failed write as false, so the message
  // names both causes.
  if (!out.ok)
    out.error = "no pop-up " + std::to_string(popupIndex) + " in menu " + std::to_string(menuId) +
                ", or cannot write " + pngPath;
  plat::destroyWindow(frame);
  return out;
}

// Pictures sit in one row with kPictureGap around each. For index 2, left is 16 + 2 × 48 = 112,
// giving {112, 16, 144, 48}.
plat::Rect pictureRect(int index) {
  const int left = kPictureGap + index * (kPictureSize + kPictureGap);
  return {left, kPictureGap, left + kPictureSize, kPictureGap + kPictureSize};
}

Rendered renderOwnerDrawnPictures(plat::HMODULE module, const std::vector<std::uint32_t>& bitmapIds,
                                  const std::string& pngPath) {
  Rendered out;
  // Every bitmap is checked before any window exists. The first missing id is the error, for
  // example "no bitmap 4242".
  for (const std::uint32_t id : bitmapIds) {
    if (plat::loadBitmap(module, id) == 0) {
      out.error = "no bitmap " + std::to_string(id);
      return out;
    }
  }
  const int count = static_cast<int>(bitmapIds.size());
  plat::DialogTemplate t;
  t.style = plat::WS_POPUP | plat::WS_CAPTION;
  t.caption = "Pictures";
  const plat::HWND dlg = plat::createDialogIndirect(
      t, 0, [module](plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM lp) -> plat::LRESULT {
        // Only WM_DRAWITEM is handled; returning 0 for everything else leaves other messages to
        // the dialog's default handling.
        if (msg != plat::WM_DRAWITEM) return 0;
        // As the connect dialog paints its pictures: the bitmap named by
        // the control's user data over the face of the dialog.
        const auto* dis = reinterpret_cast<const plat::DRAWITEMSTRUCT*>(lp);
        const plat::HBRUSH face = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
        plat::FillRect(dis->hDC, dis->rcItem, face);
        plat::DeleteObject(face);
        // The id comes from the user data set when the control was made. An id of 0 leaves just
        // the painted face.
        const auto id = static_cast<std::uint32_t>(plat::getWindowLong(dis->hwndItem, plat::GWL_USERDATA));
        if (const plat::HBITMAP b = id != 0 ? plat::LoadBitmap(module, id) : 0) {
          plat::drawTransparent(dis->hDC, 0, 0, b, plat::RGB(0, 0, 0));
          plat::DeleteObject(b);
        }
        return 1;
      });
  if (!dlg) {
    out.error = "cannot make a window";
    return out;
  }
  // With no ids, index 0 is still used, so the window is sized for one empty slot. For three
  // pictures, last.right is 144, giving a width of 160 plus two frame borders.
  const plat::Rect last = pictureRect(std::max(count, 1) - 1);
  // SWP_NOMOVE makes the 0, 0 position ignored; only the size is set, with room for both borders
  // and the caption.
  plat::setWindowPos(dlg, 0, 0, last.right + kPictureGap + 2 * plat::kFrame,
                     last.bottom + kPictureGap + 2 * plat::kFrame + plat::captionHeight(),
                     plat::SWP_NOMOVE | plat::SWP_NOZORDER);
  for (int i = 0; i < count; ++i) {
    const plat::HWND pic = plat::createControl("STATIC", "", plat::WS_CHILD | plat::WS_VISIBLE | plat::SS_OWNERDRAW,
                                               pictureRect(i), dlg, 100 + i);
    // The user data is set before the forced repaint, so the draw handler already sees the bitmap
    // id.
    plat::setWindowLong(pic, plat::GWL_USERDATA, static_cast<plat::LPARAM>(bitmapIds[static_cast<std::size_t>(i)]));
    plat::invalidateRect(pic, nullptr, true);
    plat::updateWindow(pic);
  }
  plat::showWindow(dlg, plat::SW_SHOW);
  QApplication::processEvents();
  out.layout = plat::qt::layoutFaults(dlg);
  out.ok = plat::qt::renderWindow(dlg, pngPath);
  if (!out.ok) out.error = "cannot write " + pngPath;
  plat::destroyWindow(dlg);
  return out;
}

// A failed render prints only its error and returns 2, before any misfit is listed. Otherwise any
// script failure, misfit or layout fault gives 1.
int report(const std::string& what, const Rendered& r, std::FILE* err) {
  if (!r.ok) {
    std::fprintf(err, "%s: %s\n", what.c_str(), r.error.c_str());
    return 2;
  }
  for (const auto& f : r.scriptFailures) std::fprintf(err, "%s: script: %s\n", what.c_str(), f.c_str());
  for (const auto& m : r.misfits)
    std::fprintf(err, "%s: control %d (%s) \"%s\" needs %d pixels of %s, has %d\n", what.c_str(), m.id,
                 m.className.c_str(), m.text.c_str(), m.needed, m.height ? "height" : "width", m.available);
  for (const auto& l : r.layout) {
    // An other of 0 marks a control that reaches past its dialog's edge rather than overlapping a
    // sibling.
    if (l.other == 0)
      std::fprintf(err, "%s: control %d (%s) leaves its dialog\n", what.c_str(), l.id, l.className.c_str());
    else
      std::fprintf(err, "%s: controls %d (%s) and %d (%s) overlap\n", what.c_str(), l.id, l.className.c_str(), l.other,
                   l.otherClassName.c_str());
  }
  return r.misfits.empty() && r.scriptFailures.empty() && r.layout.empty() ? 0 : 1;
}

int renderAll(plat::HMODULE module, const std::string& libPath, const std::string& folder, std::FILE* out,
              std::FILE* err) {
  const std::vector<std::uint32_t> ids = templateIds(module);
  // The function returns before anything is written, so an empty output folder is always paired
  // with status 2.
  if (ids.empty()) {
    std::fprintf(err, "uirender: %s has no dialog template: nothing to render\n", libPath.c_str());
    return 2;
  }
  // The library's file name without its extension names the pictures. For "/x/zanmsg.so" and
  // template 107, the file is <folder>/zanmsg_107.png.
  const std::string stem = std::filesystem::path(libPath).stem().string();
  int status = 0;
  for (const std::uint32_t id : ids) {
    const std::string png = (std::filesystem::path(folder) / (stem + "_" + std::to_string(id) + ".png")).string();
    // Each template is rendered with an empty script, which means no steps.
    const int one = report(png, renderTemplate(module, id, {}, png), err);
    status = std::max(status, one);
    // A file is listed on out only when it was written, that is when its status is below 2.
    if (one < 2) std::fprintf(out, "%s\n", png.c_str());
  }
  const std::vector<std::uint32_t> pictures(std::begin(kOwnerDrawnPictures), std::end(kOwnerDrawnPictures));
  // The owner-drawn picture is made only when all the status bitmaps load; otherwise it is skipped
  // without raising the status.
  const bool hasPictures = std::all_of(pictures.begin(), pictures.end(),
                                       [module](std::uint32_t id) { return plat::loadBitmap(module, id) != 0; });
  if (hasPictures) {
    const std::string png = (std::filesystem::path(folder) / (stem + "_pictures.png")).string();
    const int one = report(png, renderOwnerDrawnPictures(module, pictures, png), err);
    status = std::max(status, one);
    if (one < 2) std::fprintf(out, "%s\n", png.c_str());
  }
  return status;
}

}  // namespace uirender
