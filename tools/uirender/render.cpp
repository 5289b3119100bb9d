#include "render.h"

#include <QApplication>

#include "plat/resource.h"
#include "plat/ui.h"
#include "plat/ui_script.h"

namespace uirender {

std::vector<std::uint32_t> templateIds(plat::HMODULE module) {
  std::vector<std::uint32_t> out;
  if (const auto res = plat::moduleResources(module))
    for (const auto& [id, d] : res->dialogs) out.push_back(id);
  return out;
}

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
    plat::UiScript steps;
    steps.setTarget(dlg);
    steps.setEndDialogsLeftOpen(false);
    std::string error;
    if (!steps.addSteps(script, &error)) {
      plat::destroyWindow(dlg);
      out.error = "script: " + error;
      return out;
    }
    steps.runSteps();
    out.scriptFailures = steps.failures();
  }
  QApplication::processEvents();
  out.misfits = plat::qt::textsThatDoNotFit(dlg);
  out.ok = plat::qt::renderWindow(dlg, pngPath);
  if (!out.ok) out.error = "cannot write " + pngPath;
  plat::destroyWindow(dlg);
  return out;
}

}  // namespace uirender
