// The DataRadio driver's configuration: a wizard of the modem panel and a
// finish panel, and one property page showing the modem line.
#include <memory>
#include <vector>

#include "kit/rdnconfig.h"
#include "kit/serialportpage.h"
#include "plat/types.h"
#include "rdn.h"

void RDNConfigDialog::OnInitDialog() {
  ShowModemWizard(kit::kDataradio, {}, kit::IDS_WIZARD_TITLE);
}

RDN_EXPORT int GetPropertyPages(CWnd* parent, const char16_t* section, RDNPageEntry** pages) {
  return kit::HandOutPages(section, pages, [parent](ZANConfig* cfg) {
    kit::TitledPages made;
    made.push_back({std::make_unique<SerialPortPage>(cfg, parent, kit::kDataradio), kit::IDS_DATARADIO_PAGE});
    return made;
  });
}
