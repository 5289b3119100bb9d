#pragma once
// The dialog that renames a connection: its section, its shortcuts and every
// reference to it follow the new name.
#include <cstdint>

#include "zansfc/zansfc.h"

class CguiConnection;

namespace zangui {
inline constexpr unsigned IDD_RENAME = 255;
inline constexpr int IDC_RENAME_NAME = 1020;
inline constexpr unsigned IDS_NAME_EXISTS = 275;
inline constexpr unsigned IDS_NAME_EXISTS_CAPTION = 276;
inline constexpr unsigned IDS_NAME_INVALID_CAPTION = 280;
inline constexpr unsigned IDS_NAME_INVALID = 283;
inline constexpr std::uint32_t kHelpComponent = 10000;
inline constexpr unsigned long kHelpContents = 240;
// Characters a connection name may not hold.
inline constexpr const char* kNameForbidden = ",\\/*|\"{}<>?:";
}  // namespace zangui

class CguiRenameDlg : public CDialog {
 public:
  // connection: renamed on OK; not owned. authority 0 may not rename.
  CguiRenameDlg(CWnd* parent, CguiConnection* connection, std::uint16_t authority);

  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  // Ends with 0 once the connection has its new name; an error leaves the
  // dialog open.
  void OnOK() override;

 private:
  void updateOk();
  void showError(unsigned text, unsigned caption);
  bool rename(const std::string& oldName, const std::string& newName);

  CguiConnection* connection_;
  std::uint16_t authority_;
};
