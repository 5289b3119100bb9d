// The configuration side every driver library shares: its module-wide
// objects, the wizard frame's life, and the RDNUserConfig export.
#include "kit/rdnconfig.h"

#include <dlfcn.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>

#include "kit/finishpanel.h"
#include "kit/modempanel.h"
#include "kit/wizardpanel.h"
#include "plat/resource.h"
#include "plat/types.h"
#include "rdn.h"
#include "zan/libservices.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace kit {
namespace {

std::mutex g_instanceMu;
plat::HMODULE g_instance = nullptr;

// This library's own handle, without a reference of its own: a handle that
// kept the library loaded would keep its module-wide objects alive past
// the caller's last unload.
plat::HMODULE findOwnModule() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&findOwnModule), &info) == 0 || info.dli_fname == nullptr)
    return nullptr;
  void* h = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  ::dlclose(h);
  return static_cast<plat::HMODULE>(h);
}

}  // namespace

CWinApp& ModuleApp() {
  static CWinApp app;
  return app;
}

std::mutex g_configMu;
std::unique_ptr<ZANConfig> g_config;
int g_configUsers = 0;

ZANConfig& ModuleConfig() {
  std::lock_guard<std::mutex> g(g_configMu);
  if (!g_config) g_config = std::make_unique<ZANConfig>();
  return *g_config;
}

bool IsModuleConfig(const ZANConfig* config) {
  std::lock_guard<std::mutex> g(g_configMu);
  return config != nullptr && config == g_config.get();
}

void HoldModuleConfig() {
  std::lock_guard<std::mutex> g(g_configMu);
  if (!g_config) g_config = std::make_unique<ZANConfig>();
  ++g_configUsers;
}

void ReleaseModuleConfig() {
  std::unique_ptr<ZANConfig> last;
  {
    std::lock_guard<std::mutex> g(g_configMu);
    if (g_configUsers > 0 && --g_configUsers == 0) last = std::move(g_config);
  }
  // Closed outside the lock: it takes the file's own mutex.
}

plat::HMODULE ModuleInstance() {
  std::lock_guard<std::mutex> g(g_instanceMu);
  return g_instance;
}

void PrepareModule(const char16_t* section) {
  HoldModuleConfig();
  {
    std::lock_guard<std::mutex> g(g_instanceMu);
    if (g_instance == nullptr) g_instance = findOwnModule();
  }
  if (section != nullptr) ModuleConfig().SetSection(section);
  CWinApp& app = ModuleApp();
  app.SetInstanceHandle(ModuleInstance());
  // Shown inside the caller's program: closing the wizard must not end it.
  app.SetNoAutoExit(1);
}

void ReleaseModule() { ReleaseModuleConfig(); }

plat::HMODULE Resources() { return GetResourceHandle(); }

std::string LoadResourceString(unsigned id, std::size_t chars) {
  std::string buffer(chars + 1, '\0');
  const int n = plat::LoadString(Resources(), id, buffer.data(), static_cast<int>(buffer.size()));
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buffer;
}

int HandOutPages(const char16_t* section, RDNPageEntry** pages, const std::function<TitledPages(ZANConfig*)>& make) {
  if (pages == nullptr) return 0;
  *pages = nullptr;
  ModuleUse use(section);
  // Made before the array, so that pages that cannot be handed out are
  // deleted while the configuration they hold is still selected.
  TitledPages made = make(&ModuleConfig());
  auto* entries = new (std::nothrow) RDNPageEntry[made.size()]{};
  if (entries == nullptr) return 0;
  constexpr std::size_t kTitleChars = std::size(RDNPageEntry{}.title) - 1;
  for (std::size_t i = 0; i < made.size(); ++i) {
    entries[i].page = made[i].page.release();
    const std::u16string title = plat::utf8ToUtf16(LoadResourceString(made[i].title, kTitleChars));
    const std::size_t n = std::min(title.size(), kTitleChars);
    title.copy(entries[i].title, n);
    entries[i].title[n] = u'\0';
  }
  *pages = entries;
  return static_cast<int>(made.size());
}

}  // namespace kit

RDNConfigDialog::RDNConfigDialog(ZANConfig* configuration, CWnd* parent)
    : WizardDialog(kit::IDD_WIZARD, parent, GetResourceHandle()), m_config(configuration) {}

RDNConfigDialog::~RDNConfigDialog() {
  WizardPanel* p = m_firstPanel;
  m_firstPanel = m_currentPanel = nullptr;
  while (p != nullptr) {
    WizardPanel* next = p->GetNext();
    delete p;
    p = next;
  }
}

void RDNConfigDialog::SetChain(std::vector<std::unique_ptr<WizardPanel>> panels) {
  WizardPanel* prev = nullptr;
  for (std::unique_ptr<WizardPanel>& owned : panels) {
    WizardPanel* p = owned.release();
    if (p->m_hWnd == 0) p->CreatePanel();
    if (prev != nullptr) {
      prev->SetNext(p);
      p->SetPrev(prev);
    } else {
      m_firstPanel = p;
    }
    prev = p;
  }
}

void RDNConfigDialog::ShowWizard(unsigned titleId) {
  WizardDialog::OnInitDialog();
  SetWindowTextA(kit::LoadResourceString(titleId, 255).c_str());
  // The heading says what this wizard sets up; the band shows its picture.
  if (const std::string heading = kit::LoadResourceString(titleId + kit::kHeadingOffset, 255); !heading.empty())
    SetWindowTextA(GetDlgItem(kit::IDC_WIZARD_HEADING), heading.c_str());
  if (const plat::HIMAGE picture = plat::loadBitmap(kit::Resources(), titleId + kit::kPictureOffset); picture != 0)
    plat::sendMessage(GetDlgItem(kit::IDC_WIZARD_PICTURE), plat::STM_SETIMAGE, plat::IMAGE_BITMAP,
                      static_cast<plat::LPARAM>(picture));
  if (m_firstPanel != nullptr) m_firstPanel->Show();
  plat::setWindowPos(m_hWnd, 0, 0, 0, 0, plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_SHOWWINDOW);
}

void RDNConfigDialog::ShowModemWizard(int kind, std::vector<std::unique_ptr<WizardPanel>> own, unsigned titleId) {
  const plat::HMODULE res = kit::Resources();
  std::vector<std::unique_ptr<WizardPanel>> chain;
  chain.push_back(std::make_unique<ModemPanel>(m_config, this, kind, res));
  for (std::unique_ptr<WizardPanel>& p : own) chain.push_back(std::move(p));
  chain.push_back(std::make_unique<FinishPanel>(this, kit::IDD_FINISH_PANEL, res));
  SetChain(std::move(chain));
  ShowWizard(titleId);
}

int RDNConfigDialog::SaveSettings() {
  SaveAll();
  return 1;
}

RDN_EXPORT int RDNUserConfig(plat::HWND parent, const char16_t* section) {
  kit::ModuleUse use(section);
  auto wrapper = std::make_unique<CWnd>(kit::ModuleInstance());
  wrapper->Attach(parent);
  auto dialog = std::make_unique<RDNConfigDialog>(&kit::ModuleConfig(), wrapper.get());
  const int result = dialog->DoModal();
  wrapper->Detach();
  dialog.reset();
  wrapper.reset();
  if (result == RDN_CONFIG_FINISHED || result == RDN_CONFIG_BACK || result == RDN_CONFIG_CANCELLED) return result;
  // The wizard could not run (no resource library, or the program is
  // ending): nothing was configured, so the interface is not kept.
  CTrace trace("RDNUserConfig");
  trace.TraceDetail("RDNUserConfig", "the configuration wizard ended with %d", result);
  return RDN_CONFIG_CANCELLED;
}
