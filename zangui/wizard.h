#pragma once
// The new-connection wizard: name, backup and network pages; the chosen
// driver's RDNUserConfig then configures the interface section made for it.
// Anything but 0 from DoModal leaves the caller to remove the provisional
// connection.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "zansfc/zansfc.h"

class CguiConnection;

namespace zangui {
inline constexpr unsigned IDD_WIZARD = 265;
inline constexpr int IDC_WIZARD_HEADING = 1246;
inline constexpr int IDC_WIZARD_BACK = 1248;
inline constexpr int IDC_WIZARD_NEXT = 1247;
inline constexpr unsigned IDD_NAME_PAGE = 248;
inline constexpr int IDC_NAME_EDIT = 1015;
inline constexpr int IDC_NAME_LABEL = 1028;
inline constexpr unsigned IDD_BACKUP_PAGE = 253;
inline constexpr int IDC_BACKUP_USE = 1012;
inline constexpr int IDC_BACKUP_NONE = 1013;
inline constexpr int IDC_BACKUP_LIST = 1014;
inline constexpr int IDC_BACKUP_LABEL = 1021;
inline constexpr unsigned IDD_NET_PAGE = 246;
inline constexpr int IDC_NET_LIST = 1016;
inline constexpr unsigned IDS_WIZARD_NEXT = 1;
inline constexpr unsigned IDS_WIZARD_FINISH = 3;
inline constexpr unsigned IDS_WIZARD_CANCEL = 4;
inline constexpr unsigned IDS_WIZARD_CANCEL_CAPTION = 5;
inline constexpr unsigned IDS_NAME_TITLE = 281;
inline constexpr unsigned IDS_WIZARD_HEADING = 284;
inline constexpr unsigned IDS_BACKUP_TITLE = 286;
inline constexpr unsigned IDS_NO_INTERFACE_NUMBER = 287;
inline constexpr unsigned IDS_NET_TITLE = 289;
// Where the driver list comes from, as the product's installer writes it.
inline constexpr const char* kDriversKey = "Drivers";
// Longest texts taken from a driver's key, terminator excluded.
inline constexpr std::size_t kDriverKeyNameMax = 32;
inline constexpr std::size_t kDriverTextMax = 127;
}  // namespace zangui

class CguiWizard;

// One page: a child dialog of the wizard, made hidden at (165, 50).
class CguiWizardPage : public CDialog {
 public:
  CguiWizardPage(CguiWizard* wizard, unsigned templateId);
  ~CguiWizardPage() override;

  // ---- Virtual operations after CDialog's, in slot order ----
  virtual void BackHook() {}
  virtual void CancelHook() {}
  virtual bool IsComplete() const { return complete_ != 0; }
  virtual void FinishHook() {}
  virtual bool CreatePage();
  // 0 lets the wizard go on; nonzero keeps it on this page.
  virtual int Next() { return 0; }

  void OnOK() override {}
  void OnCancel() override {}

  CguiWizardPage* PrevPage() const { return prev_; }
  CguiWizardPage* NextPage() const { return next_; }
  void Link(CguiWizardPage* next);
  unsigned TemplateId() const { return templateId_; }

 protected:
  void setComplete(bool complete);
  void showError(unsigned text, unsigned caption);
  std::string loadText(unsigned id, int size) const;

  CguiWizard* wizard_;
  std::uint32_t complete_ = 0;

 private:
  CguiWizardPage* prev_ = nullptr;
  CguiWizardPage* next_ = nullptr;
  unsigned templateId_;
};

class CguiWizard : public CDialog {
 public:
  // connection: the new, provisional connection, not owned; connections:
  // the names of the connections the view lists, offered as backups.
  CguiWizard(CWnd* parent, CguiConnection* connection, std::uint16_t authority, std::vector<std::string> connections);
  ~CguiWizard() override;

  void OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // Every page's finish hook, then the end with 0.
  void FinishAll();
  // Every page's cancel hook, then the end with 4.
  void CancelAll();
  void SetFinish(bool finish);
  // Ends the finishing state and leaves the button's text as it is.
  void ClearFinishing() { finishing_ = false; }
  // Caption: the connection's name, " - ", the title (the title alone
  // while the name is empty).
  void SetCaption(const std::string& title);
  void EnableNext(bool enable);
  void ShowBack(bool show);
  void SetNextDefault(bool isDefault);
  // What the Next button does.
  void GoNext();

  // Adds a page to the wizard's own; the wizard deletes it.
  CguiWizardPage* Adopt(std::unique_ptr<CguiWizardPage> page);

  CguiConnection* Connection() const { return connection_; }
  std::uint16_t Authority() const { return authority_; }
  const std::vector<std::string>& Connections() const { return connections_; }
  CguiWizardPage* CurrentPage() const { return current_; }
  bool Finishing() const { return finishing_; }
  CWnd* ParentWindow() const { return parentWnd_; }

 private:
  void goBack();
  void help(const plat::HELPINFO* info);

  CguiWizardPage* first_ = nullptr;
  CguiWizardPage* current_ = nullptr;
  bool finishing_ = false;
  CWnd* parentWnd_;
  CguiConnection* connection_;
  std::uint16_t authority_;
  std::vector<std::string> connections_;
  std::vector<std::unique_ptr<CguiWizardPage>> pages_;
  bool ended_ = false;
};

class CguiDiaConnName : public CguiWizardPage {
 public:
  explicit CguiDiaConnName(CguiWizard* wizard);
  void OnInitDialog() override;
  void Show() override;
  int Next() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

 private:
  void update();
  bool made_ = false;
};

class CguiDiaConnBackup : public CguiWizardPage {
 public:
  explicit CguiDiaConnBackup(CguiWizard* wizard);
  void OnInitDialog() override;
  void Show() override;
  int Next() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

 private:
  void useBackup(bool use);
  void followSelection();
  bool hasSelection() const;
  bool made_ = false;
};

class CguiDiaConnNet : public CguiWizardPage {
 public:
  explicit CguiDiaConnNet(CguiWizard* wizard);
  void OnInitDialog() override;
  void Show() override;
  int Next() override;
  void BackHook() override { visited_ = true; }
  void CancelHook() override { libraries_.clear(); }
  void FinishHook() override { libraries_.clear(); }
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

 private:
  std::vector<std::string> libraries_;  // by item data
  bool visited_ = false;
  // The library whose interface this page made last; empty when none.
  std::string lastLibrary_;
};

// A driver's display name and library, as the registry lists them.
struct DriverEntry {
  std::string name;
  std::string library;
};
// The drivers of HKLM "SOFTWARE\Vrk\Telvane\Drivers", in stored order; a
// subkey without a display name or a library is left out.
std::vector<DriverEntry> ListDrivers();

// Whether a driver library's name may be loaded from the install folder: a
// plain file name, without a folder or "..".
bool PlainLibraryName(const std::string& library);

// Runs the configuration wizard of the driver library (a file of the
// install folder) on the interface section, with the wizard hidden; then
// marks the section an interface. 4 when the library cannot be loaded or
// has no RDNUserConfig (logged), else what RDNUserConfig returned.
int RunDriverConfig(CWnd* wizard, const std::string& section, const std::string& library);
