// The two configuration exports of a framed driver that has no configuration
// of its own: the dialog is cancelled at once and there are no pages.
#include "rdn.h"

RDN_EXPORT int RDNUserConfig(plat::HWND /*parent*/, const char16_t* /*section*/) { return RDN_CONFIG_CANCELLED; }

RDN_EXPORT int GetPropertyPages(CWnd* /*parent*/, const char16_t* /*section*/, RDNPageEntry** pages) {
  if (pages != nullptr) *pages = nullptr;
  return 0;
}
