// The DataRadio driver's configuration: a wizard of the modem panel and a
// finish panel, and one property page showing the modem line.
#include <cstring>
#include <memory>
#include <new>

#include "kit/finishpanel.h"
#include "kit/modempanel.h"
#include "kit/rdnconfig.h"
#include "kit/serialportpage.h"
#include "plat/types.h"
#include "rdn.h"

void RDNConfigDialog::OnInitDialog() {
  auto* modem = new ModemPanel(m_config, this, kit::kDataradio, kit::Resources());
  modem->CreatePanel();
  m_firstPanel = modem;
  auto* finish = new FinishPanel(this, kit::IDD_FINISH_PANEL, kit::Resources());
  finish->CreatePanel();
  modem->SetNext(finish);
  finish->SetPrev(modem);
  WizardDialog::OnInitDialog();
  SetWindowTextA(kit::LoadResourceString(kit::IDS_WIZARD_TITLE, 255).c_str());
  m_firstPanel->Show();
  plat::setWindowPos(m_hWnd, 0, 0, 0, 0, plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_SHOWWINDOW);
}

RDN_EXPORT int GetPropertyPages(CWnd* parent, const char16_t* section, RDNPageEntry** pages) {
  if (pages == nullptr) return 0;
  *pages = nullptr;
  kit::ModuleUse use(section);
  auto page = std::make_unique<SerialPortPage>(&kit::ModuleConfig(), parent, kit::kDataradio);
  auto* entries = new (std::nothrow) RDNPageEntry[1]{};
  if (entries == nullptr) return 0;
  entries[0].page = page.release();
  const std::u16string title = plat::utf8ToUtf16(kit::LoadResourceString(kit::IDS_DATARADIO_PAGE, 63));
  const std::size_t n = std::min<std::size_t>(title.size(), 63);
  std::memcpy(entries[0].title, title.data(), n * sizeof(char16_t));
  entries[0].title[n] = u'\0';
  *pages = entries;
  return 1;
}
