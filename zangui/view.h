#pragma once
// The connection manager's list: an item per connection, whose
// CguiConnection the view owns and keeps as the item's data, led by a
// "new connection" item when the user's authority allows creating. Icons
// follow the connection's state, and every connection command of the
// manager's menus is carried out here.
//
// Threads: the GUI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"
#include "menurules.h"
#include "plat/process.h"
#include "zansfc/frame.h"

class CZanguiDoc;

namespace zangui {
// Strings and bitmaps of the language library.
inline constexpr unsigned IDS_NEW_CONNECTION = 274;
inline constexpr unsigned IDS_DELETE_ASK = 277;
inline constexpr unsigned IDS_DELETE_CAPTION = 278;
inline constexpr unsigned IDS_CONNECT_ASK = 290;
inline constexpr unsigned IDS_CONNECT_CAPTION = 291;
inline constexpr unsigned IDS_START_FAILED = 292;
inline constexpr unsigned IDS_COLUMN_NAME = 294;
inline constexpr unsigned IDS_CORE_RUNNING = 299;
inline constexpr unsigned IDS_SERVICE_RUN_ASK = 301;
inline constexpr unsigned IDS_SERVICE_CAPTION = 302;
inline constexpr unsigned IDS_SHORTCUT_FAILED = 303;
inline constexpr unsigned IDS_DISCONNECT_ASK = 509;
inline constexpr unsigned IDS_SECTIONS_LEFT_OUT = 304;
inline constexpr unsigned IDS_LINES_UNREADABLE = 321;
inline constexpr unsigned IDS_LINES_MORE = 322;
inline constexpr unsigned IDS_APP_CAPTION = 242;
inline constexpr unsigned IDR_CONTEXT_MENU = 254;
// The list's images: each state's large and small bitmap.
inline constexpr unsigned IDB_NEW_LARGE = 261;
inline constexpr unsigned IDB_NEW_SMALL = 262;
inline constexpr unsigned IDB_IDLE_LARGE = 263;
inline constexpr unsigned IDB_IDLE_SMALL = 264;
inline constexpr unsigned IDB_CONNECTED_LARGE = 268;
inline constexpr unsigned IDB_CONNECTED_SMALL = 269;
inline constexpr unsigned IDB_SERVICE_IDLE_LARGE = 270;
inline constexpr unsigned IDB_SERVICE_IDLE_SMALL = 271;
inline constexpr unsigned IDB_SERVICE_RUNNING_LARGE = 272;
inline constexpr unsigned IDB_SERVICE_RUNNING_SMALL = 273;

// View modes.
inline constexpr int MODE_LARGE = 0;
inline constexpr int MODE_SMALL = 1;
inline constexpr int MODE_LIST = 2;
inline constexpr int MODE_REPORT = 3;

// The core's windows, by which the manager knows how it runs.
inline constexpr const char* kCoreClass = "SuperCoolCWndClass";
inline constexpr const char* kCoreTitle = "Vrk Telvane";
inline constexpr const char* kServiceTitle = "ZandorService";
bool CoreWindowExists();
bool ServiceWindowExists();

// The longest the service stop may take before the service is started
// again.
inline constexpr std::uint32_t kServiceStopWaitMs = 30000;
}  // namespace zangui

class CZanguiView : public CListView {
 public:
  CZanguiView();
  ~CZanguiView() override;

  // The view of this process, for dialogs that need to reach the list;
  // null before it is made and after it is gone.
  static CZanguiView* Instance();

  int PreCreateWindow(CREATESTRUCT& cs) override;
  void OnInitialUpdate() override;
  int OnCommand(unsigned id) override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // ---- Icons: the first connection item of that name (ignoring case) ----
  void MarkConnected(const std::string& name);
  void MarkServiceIdle(const std::string& name);
  void MarkServiceRunning(const std::string& name);
  void MarkIdle(const std::string& name);
  // Connected and running icons back to their idle forms.
  void ResetIcons();
  // Drops every item with its connection.
  void DeleteItemObjects();
  bool SectionExists(const std::string& name) const;

  // ---- Menus ----
  void EnableConnectionCommands(plat::HMENU popup);
  void CheckViewMode(plat::HMENU popup);
  void ShowContextMenu();
  // Applies the context menu's rules to a loaded pop-up; false: not shown.
  bool PrepareContextMenu(plat::HMENU popup);
  // Whether the pop-up is the context menu open now (its rules are its
  // own, not the main menu's).
  bool IsContextMenu(plat::HMENU popup) const { return popup != 0 && popup == contextPopup_; }

  // ---- Commands ----
  void OnConnect();
  void OnDisconnect();
  void OnNewConnection();
  void OnDeleteConnections();
  void OnProperties();
  void OnRename();
  void OnCreateShortcut();
  void SetViewMode(int mode);
  bool ToggleServiceConnection();
  void ArrangeIcons();

  int ViewMode() const { return mode_; }
  std::uint16_t Authority() const { return authority_; }
  // The connection of item `index`; null for the new-connection item.
  CguiConnection* ConnectionAt(int index) const;
  int ItemCount() const;
  int ItemImage(int index) const;

  // Starts "zansvc.exe /<word>" of the install folder; when process is not
  // null it receives the started program. True when it started.
  static bool RunCoreCommand(const char* word, plat::Process* process = nullptr);

 private:
  zangui::Selection selection() const;
  std::vector<int> selectedItems() const;
  int singleSelected() const;
  void activate();
  void fillList();
  void buildImageLists();
  void setImage(int index, int image);
  int findConnection(const std::string& name) const;
  int insertItem(int index, const std::string& text, int image, CguiConnection* connection);
  void removeItem(int index);
  void deleteOwned(CguiConnection* connection);
  std::string loadString(unsigned id) const;
  int ask(unsigned text, unsigned caption, std::uint32_t type);

  int mode_ = zangui::MODE_LARGE;
  std::vector<std::unique_ptr<CguiConnection>> connections_;
  CguiConnection* current_ = nullptr;
  std::uint16_t authority_ = 0;
  plat::HIMAGELIST small_ = 0;
  plat::HIMAGELIST large_ = 0;
  plat::HMENU contextPopup_ = 0;
};
