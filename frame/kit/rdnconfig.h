#pragma once
// A driver library's configuration: its module-wide objects, the wizard
// frame RDNConfigDialog that RDNUserConfig runs, and the set-up that
// RDNUserConfig and GetPropertyPages share. The kit compiles into every
// driver library; each driver defines RDNConfigDialog::OnInitDialog (its
// panels) and GetPropertyPages (its pages).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/childpage.h"
#include "kit/wizarddialog.h"
#include "kit/wizardpanel.h"

class ZANConfig;
struct RDNPageEntry;

class RDNConfigDialog : public WizardDialog {
 public:
  // Borrows the module's configuration, already on the driver's interface
  // section, so every panel writes to the one object the module closes.
  RDNConfigDialog(ZANConfig* configuration, CWnd* parent);
  // The frame owns the panels it chained; none outlives the wizard.
  ~RDNConfigDialog() override;

  // Left to each driver: only it knows which panels its interface needs.
  void OnInitDialog() override;

  // Virtual so that a driver with more to store than its panels can add it;
  // the frame's own saves every panel and answers 1.
  virtual int SaveSettings();

  ZANConfig* GetConfig() const { return m_config; }

 protected:
  // Makes the window of each panel that has none yet, in order, and chains
  // the panels in that order, the first one current. A panel that already
  // has a next one keeps it when it comes last. The frame owns them from
  // here.
  void SetChain(std::vector<std::unique_ptr<WizardPanel>> panels);
  // The end of every driver's OnInitDialog: the frame's own set-up, its
  // title (a string of the language library) and the first panel shown.
  void ShowWizard(unsigned titleId);
  // The wizard most drivers run: the modem panel of the driver's kind, its
  // own panels, then the finish panel; chained and shown as above.
  void ShowModemWizard(int kind, std::vector<std::unique_ptr<WizardPanel>> own, unsigned titleId);

  ZANConfig* m_config;
};

namespace kit {

// The module-wide objects of this driver library. The application object
// is made on first use and destroyed when the library unloads. The
// configuration object is made on first use and lives while a wizard or a
// page of the library uses it (see ModuleUse): closing it writes the file,
// and none is left over for the process's exit.
CWinApp& ModuleApp();
ZANConfig& ModuleConfig();
// The library's instance handle while RDNUserConfig or GetPropertyPages
// runs (null otherwise, and where it cannot be had).
plat::HMODULE ModuleInstance();

// Pages handed out by GetPropertyPages outlive the call that made them, so
// the module's configuration is counted rather than owned by one call: pair
// each PrepareModule with one ReleaseModule.
void PrepareModule(const char16_t* section);
void ReleaseModule();
// One more or one fewer user of the module's configuration (a page made on
// it holds it until it is deleted); the last release closes it.
void HoldModuleConfig();
void ReleaseModuleConfig();
// Whether config is the module's configuration object.
bool IsModuleConfig(const ZANConfig* config);

// PrepareModule for a scope.
class ModuleUse {
 public:
  explicit ModuleUse(const char16_t* section) { PrepareModule(section); }
  ~ModuleUse() { ReleaseModule(); }
  ModuleUse(const ModuleUse&) = delete;
  ModuleUse& operator=(const ModuleUse&) = delete;
};

// One property page for GetPropertyPages and the string id of its title.
struct TitledPage {
  std::unique_ptr<ChildPage> page;
  unsigned title;
};
using TitledPages = std::vector<TitledPage>;

// Titles are cut to the entry's field. Returns the number of pages; 0 with
// *pages null when none could be handed out.
int HandOutPages(const char16_t* section, RDNPageEntry** pages, const std::function<TitledPages(ZANConfig*)>& make);

// The language resource library (GetResourceHandle).
plat::HMODULE Resources();

// A text of the language library, cut so it fits the caller's field.
std::string LoadResourceString(unsigned id, std::size_t chars);

}  // namespace kit
