#pragma once
// The connection manager's About box: the product's name, the build date
// and, when the strongest cipher library is installed, a line that says so.
#include <string>

#include "zansfc/zansfc.h"

namespace zangui {
inline constexpr unsigned IDD_ABOUT = 237;
inline constexpr int IDC_ABOUT_TITLE = 1029;
inline constexpr int IDC_ABOUT_BUILD = 1031;
inline constexpr int IDC_ABOUT_STRONG = 1019;
inline constexpr unsigned IDS_ABOUT_FORMAT = 295;
inline constexpr unsigned IDS_BUILD_FORMAT = 297;
inline constexpr unsigned IDS_PRODUCT_NAME = 580;
// getMaxEncryptionInstalled's value for the triple cipher library.
inline constexpr unsigned kStrongEncryption = 3;

// A compiler's date ("Mmm dd yyyy", the day blank-padded) as "yyyymmdd";
// empty for a text of another form.
std::string BuildDateDigits(const char* compilerDate);
}  // namespace zangui

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CWnd* parent);
  void OnInitDialog() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
};
