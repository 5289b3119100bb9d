/*
 * Shows the connections loaded from the document as a list view and runs the user's commands on
 * them. Each item stores a raw pointer to a CguiConnection that `connections_` owns, and the
 * item's image tells its state. The Mark methods find an item by name and change that image.
 * `OnInitialUpdate` reads the authority level before `fillList` builds the image lists and items,
 * and the menu rules depend on that level and on the selection. `OnCommand` and `ProcessMessage`
 * route commands, notifications, help and context-menu requests to handlers. The handlers start
 * zandial.exe or zansvc.exe, call the wizard and properties hooks, and edit the list and
 * `connections_` together.
 */
#include "view.h"

#include <algorithm>
#include <filesystem>

#include "commands.h"
#include "document.h"
#include "mainframe.h"
#include "plat/gdi.h"
#include "plat/resource.h"
#include "plat/shell.h"
#include "plat/ui_answer.h"
#include "plat/ui_menu.h"
#include "plat/winconst.h"
#include "renamedlg.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

namespace {

using namespace zangui;

// Config section name read both for the user's authority level and for the disconnect's
// Confirmations flag.
constexpr const char* kViewProduct = "ZANDOR";
// Size of the buffer `OnProperties` reads an item's text into; a name that doesn't fit comes back
// cut, compares unequal and is simply set again.
constexpr std::uint32_t kItemTextBytes = 64;
// Width of the list's only column, inserted in `fillList`.
constexpr int kColumnWidth = 200;
// How much of a left-out section's name its message shows.
constexpr std::size_t kLeftOutShownBytes = 40;
constexpr int kImageListGrowth = 4;
// Passed as the mask colour of every bitmap `buildImageLists` adds.
constexpr plat::COLORREF kMaskColour = plat::RGB(0, 0, 0);
// The right Windows key, which asks for the context menu.
constexpr int kVkRightWindows = 0x5C;
// Question boxes of the disconnect: system-modal, so it is answered first.
constexpr std::uint32_t kDisconnectBox = plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_SYSTEMMODAL;

// The bitmaps of each image, small and large.
struct ImageBitmaps {
  unsigned small;
  unsigned large;
};
// A row's position here is the image index its bitmaps get in both lists, so the order has to
// match the IMAGE_ values stored in items.
constexpr ImageBitmaps kBitmaps[] = {{zangui::IDB_NEW_SMALL, zangui::IDB_NEW_LARGE},
                                     {zangui::IDB_IDLE_SMALL, zangui::IDB_IDLE_LARGE},
                                     {zangui::IDB_CONNECTED_SMALL, zangui::IDB_CONNECTED_LARGE},
                                     {zangui::IDB_SERVICE_IDLE_SMALL, zangui::IDB_SERVICE_IDLE_LARGE},
                                     {zangui::IDB_SERVICE_RUNNING_SMALL, zangui::IDB_SERVICE_RUNNING_LARGE}};

// Set only by the first view constructed and cleared only by that same view's destructor;
// `Instance` returns it and may return null.
CZanguiView* g_view = nullptr;
// The disconnect's message box runs a nested loop: a second disconnect
// from it must not start.
bool g_disconnecting = false;

bool isService(int image) { return image == IMAGE_SERVICE_IDLE || image == IMAGE_SERVICE_RUNNING; }

// Applies each (command id, action) pair in order; ids are matched by command rather than
// position, so removing one item doesn't shift the others.
void applyRules(plat::HMENU menu, const MenuRules& rules) {
  for (const auto& [id, action] : rules) {
    switch (action) {
      case MenuAction::Enable:
        plat::enableMenuItem(menu, id, plat::MF_BYCOMMAND | plat::MF_ENABLED);
        break;
      case MenuAction::Gray:
        plat::enableMenuItem(menu, id, plat::MF_BYCOMMAND | plat::MF_GRAYED);
        break;
      case MenuAction::Remove:
        plat::removeMenu(menu, id, plat::MF_BYCOMMAND);
        break;
    }
  }
}

// Null when there is no parent frame or it isn't a CguiMain; callers check before use.
CguiMain* frameOf(const CView* view) { return dynamic_cast<CguiMain*>(view->GetParentFrame()); }

}  // namespace

namespace zangui {

// Both checks look for a top-level window of the core's class and differ only in the title.
bool CoreWindowExists() { return plat::findWindow(kCoreClass, kCoreTitle) != 0; }
bool ServiceWindowExists() { return plat::findWindow(kCoreClass, kServiceTitle) != 0; }

}  // namespace zangui

CZanguiView::CZanguiView() {
  if (g_view == nullptr) g_view = this;
}

CZanguiView::~CZanguiView() {
  if (g_view == this) g_view = nullptr;
  // The list's window goes first (with the frame, or in CView's
  // destructor); the items' data only after it.
  if (small_) plat::imageListDestroy(small_);
  if (large_) plat::imageListDestroy(large_);
}

CZanguiView* CZanguiView::Instance() { return g_view; }

// Adds the child, visible and border styles before the base class creates the window.
int CZanguiView::PreCreateWindow(CREATESTRUCT& cs) {
  cs.style |= plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_BORDER;
  return CListView::PreCreateWindow(cs);
}

// A missing resource yields an empty string rather than a failure.
std::string CZanguiView::loadString(unsigned id) const {
  return plat::loadString(GetResourceHandle(), id).value_or("");
}

// Returns the box's answer (for example IDYES) so callers can branch on it.
int CZanguiView::ask(unsigned text, unsigned caption, std::uint32_t type) {
  return plat::messageBox(m_hWnd, loadString(text), loadString(caption), type);
}

// Without a readable authority level the list stays empty, but the frame is still told about this
// view.
void CZanguiView::OnInitialUpdate() {
  CListView::OnInitialUpdate();
  bool known = false;
  {
    // The config object lives only for this one read.
    ZANConfig config;
    config.SetSection(kViewProduct);
    // `authority_` counts as known only when the read returns ZANCFG_OK; otherwise it keeps its
    // earlier value.
    known = config.GetValue(u"UserAuthorityLevel", authority_) == ZANCFG_OK;
  }
  if (!known) {
    plat::messageBox(m_hWnd, "Unable to retrieve User Authority level from INI file", "Error in zanguiview",
                     plat::MB_OK | plat::MB_ICONERROR);
  } else {
    fillList();
  }
  activate();
}

// Hands this view to the frame's `MarkServiceConnection` when the frame is a CguiMain; otherwise
// does nothing.
void CZanguiView::activate() {
  if (CguiMain* frame = frameOf(this)) frame->MarkServiceConnection(this);
}

// Both lists receive one bitmap per `kBitmaps` row in the same order, so an image index means the
// same picture in the small and large lists.
void CZanguiView::buildImageLists() {
  small_ = plat::imageListCreate(16, 16);
  large_ = plat::imageListCreate(32, 32);
  const plat::HMODULE res = GetResourceHandle();
  for (const ImageBitmaps& b : kBitmaps) {
    for (const auto& [list, id] : {std::pair{small_, b.small}, std::pair{large_, b.large}}) {
      const plat::HBITMAP bitmap = plat::LoadBitmap(res, id);
      plat::imageListAddMasked(list, bitmap, kMaskColour);
      // The bitmap handle is freed once it has been added to the list.
      if (bitmap) plat::DeleteObject(bitmap);
    }
  }
  (void)kImageListGrowth;
}

// Replaces `connections_` with the document's connections and then fills the list, whose items
// point into `connections_`.
void CZanguiView::fillList() {
  std::vector<std::string> leftOut;
  // Names of sections the document could not load are collected in `leftOut`.
  if (auto* doc = dynamic_cast<CZanguiDoc*>(GetDocument())) connections_ = doc->LoadConnections(&leftOut);
  if (!leftOut.empty()) {
    // Named so that they can be found in the file: a long name by its start.
    std::string text = loadString(IDS_SECTIONS_LEFT_OUT);
    for (const std::string& name : leftOut) {
      std::string shown = name;
      if (shown.size() > kLeftOutShownBytes) {
        // Steps back off UTF-8 continuation bytes so a character isn't split: for a 50-byte name
        // whose byte 40 continues a character starting at byte 39, cut becomes 39 and the line
        // reads the first 39 bytes + "... (50)".
        std::size_t cut = kLeftOutShownBytes;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown = shown.substr(0, cut) + "... (" + std::to_string(name.size()) + ")";
      }
      // Each left-out name gets its own line, in brackets.
      text += "\n[" + shown + "]";
    }
    plat::messageBox(m_hWnd, text, loadString(IDS_APP_CAPTION), plat::MB_OK | plat::MB_ICONWARNING);
  }
  buildImageLists();
  const std::string heading = loadString(IDS_COLUMN_NAME);
  plat::LVCOLUMN column;
  column.mask = plat::LVCF_FMT | plat::LVCF_WIDTH | plat::LVCF_TEXT | plat::LVCF_SUBITEM;
  column.fmt = 0;
  column.cx = kColumnWidth;
  // The text points into `heading`, which outlives the insert message.
  column.pszText = const_cast<char*>(heading.c_str());
  plat::sendMessage(m_hWnd, plat::LVM_INSERTCOLUMN, 0, reinterpret_cast<plat::LPARAM>(&column));
  // Only the large list is set here; `SetViewMode` switches to the small list for the other modes.
  plat::sendMessage(m_hWnd, plat::LVM_SETIMAGELIST, plat::LVSIL_NORMAL, static_cast<plat::LPARAM>(large_));
  // Counts the inserted items so that connections follow the placeholder when it is present.
  int index = 0;
  // With authority level 0 there is no "new connection" item.
  if (authority_ != 0) {
    auto item = std::make_unique<CguiConnection>();
    // The placeholder is marked as not a connection, which makes `ConnectionAt` return null for
    // it; that is how the rest of the view recognises the "new" item.
    item->SetIsConnection(0);
    insertItem(index++, loadString(IDS_NEW_CONNECTION), IMAGE_NEW, item.get());
    // The placeholder is owned at the front of `connections_`; moving the unique_ptr leaves the
    // pointer stored in the item valid.
    connections_.insert(connections_.begin(), std::move(item));
  }
  // Entries that aren't connections stay owned but get no item.
  for (const auto& c : connections_)
    if (c->IsConnection()) insertItem(index++, c->Name(), IMAGE_IDLE, c.get());
}

// Returns the index the list gave the item, or -1 when the insert fails.
int CZanguiView::insertItem(int index, const std::string& text, int image, CguiConnection* connection) {
  plat::LVITEM item;
  item.mask = plat::LVIF_TEXT | plat::LVIF_IMAGE | plat::LVIF_PARAM;
  item.iItem = index;
  item.pszText = const_cast<char*>(text.c_str());
  item.iImage = image;
  item.lParam = reinterpret_cast<plat::LPARAM>(connection);
  return static_cast<int>(plat::sendMessage(m_hWnd, plat::LVM_INSERTITEM, 0, reinterpret_cast<plat::LPARAM>(&item)));
}

// Answers 0 before the window exists.
int CZanguiView::ItemCount() const {
  return m_hWnd ? static_cast<int>(plat::sendMessage(m_hWnd, plat::LVM_GETITEMCOUNT, 0, 0)) : 0;
}

// Null when the item can't be read or is the placeholder, so null means "no real connection here".
CguiConnection* CZanguiView::ConnectionAt(int index) const {
  plat::LVITEM item;
  item.mask = plat::LVIF_PARAM;
  item.iItem = index;
  if (!plat::sendMessage(m_hWnd, plat::LVM_GETITEM, 0, reinterpret_cast<plat::LPARAM>(&item))) return nullptr;
  auto* c = reinterpret_cast<CguiConnection*>(item.lParam);
  return c && c->IsConnection() ? c : nullptr;
}

// -1 when the item can't be read.
int CZanguiView::ItemImage(int index) const {
  plat::LVITEM item;
  item.mask = plat::LVIF_IMAGE;
  item.iItem = index;
  if (!plat::sendMessage(m_hWnd, plat::LVM_GETITEM, 0, reinterpret_cast<plat::LPARAM>(&item))) return -1;
  return item.iImage;
}

void CZanguiView::setImage(int index, int image) {
  plat::LVITEM item;
  item.mask = plat::LVIF_IMAGE;
  item.iItem = index;
  item.iImage = image;
  plat::sendMessage(m_hWnd, plat::LVM_SETITEM, 0, reinterpret_cast<plat::LPARAM>(&item));
}

// Linear scan returning the first real connection whose name matches by `SameName`, or -1; the
// placeholder is never matched.
int CZanguiView::findConnection(const std::string& name) const {
  const int n = ItemCount();
  for (int i = 0; i < n; ++i)
    if (const CguiConnection* c = ConnectionAt(i); c && SameName(c->Name(), name)) return i;
  return -1;
}

// Moves only idle to connected and service idle to service running; any other image, such as a
// connection already connected, stays as it is.
void CZanguiView::MarkConnected(const std::string& name) {
  const int i = findConnection(name);
  if (i < 0) return;
  const int image = ItemImage(i);
  if (image == IMAGE_IDLE) setImage(i, IMAGE_CONNECTED);
  if (image == IMAGE_SERVICE_IDLE) setImage(i, IMAGE_SERVICE_RUNNING);
}

// Unlike `MarkConnected`, this and the next two set the image whatever it was.
void CZanguiView::MarkServiceIdle(const std::string& name) {
  if (const int i = findConnection(name); i >= 0) setImage(i, IMAGE_SERVICE_IDLE);
}

void CZanguiView::MarkServiceRunning(const std::string& name) {
  if (const int i = findConnection(name); i >= 0) setImage(i, IMAGE_SERVICE_RUNNING);
}

void CZanguiView::MarkIdle(const std::string& name) {
  if (const int i = findConnection(name); i >= 0) setImage(i, IMAGE_IDLE);
}

// Undoes `MarkConnected` on every item: connected becomes idle and service running becomes service
// idle.
void CZanguiView::ResetIcons() {
  const int n = ItemCount();
  for (int i = 0; i < n; ++i) {
    const int image = ItemImage(i);
    if (image == IMAGE_CONNECTED) setImage(i, IMAGE_IDLE);
    if (image == IMAGE_SERVICE_RUNNING) setImage(i, IMAGE_SERVICE_IDLE);
  }
}

// Items go before the objects they point to, so no item is left holding a freed pointer;
// `current_` points into `connections_` and is cleared with it.
void CZanguiView::DeleteItemObjects() {
  if (m_hWnd) plat::sendMessage(m_hWnd, plat::LVM_DELETEALLITEMS, 0, 0);
  current_ = nullptr;
  connections_.clear();
}

// Forwards to the global-scope `SectionExists`.
bool CZanguiView::SectionExists(const std::string& name) const { return ::SectionExists(name); }

// Starting at -1 the search begins with the first item; each result is the start of the next
// search until -1 comes back, so the indices ascend.
std::vector<int> CZanguiView::selectedItems() const {
  std::vector<int> out;
  if (!m_hWnd) return out;
  int i = -1;
  while ((i = static_cast<int>(plat::sendMessage(m_hWnd, plat::LVM_GETNEXTITEM, static_cast<plat::WPARAM>(i),
                                                 plat::LVNI_SELECTED))) >= 0)
    out.push_back(i);
  return out;
}

// -1 when nothing or more than one item is selected.
int CZanguiView::singleSelected() const {
  const auto s = selectedItems();
  return s.size() == 1 ? s.front() : -1;
}

// `newItem` and `image` are filled only for a single selection; otherwise they keep their
// defaults.
Selection CZanguiView::selection() const {
  const auto s = selectedItems();
  Selection out;
  out.count = static_cast<int>(s.size());
  if (s.size() == 1) {
    out.newItem = ConnectionAt(s.front()) == nullptr;
    out.image = ItemImage(s.front());
  }
  return out;
}

void CZanguiView::EnableConnectionCommands(plat::HMENU popup) {
  applyRules(popup, ConnectionMenuRules(authority_, selection()));
}

// Each view item is checked exactly when its mode value equals `mode_` and unchecked otherwise.
void CZanguiView::CheckViewMode(plat::HMENU popup) {
  const std::pair<std::uint32_t, int> items[] = {
      {ID_VIEW_LARGE, MODE_LARGE}, {ID_VIEW_SMALL, MODE_SMALL}, {ID_VIEW_REPORT, MODE_REPORT}, {ID_VIEW_LIST, -1}};
  for (const auto& [id, mode] : items)
    plat::checkMenuItem(popup, id, plat::MF_BYCOMMAND | (mode == mode_ ? plat::MF_CHECKED : plat::MF_UNCHECKED));
}

// False when `ContextMenuRules` gives no rules for this authority and selection; the menu is then
// not shown.
bool CZanguiView::PrepareContextMenu(plat::HMENU popup) {
  const auto rules = ContextMenuRules(authority_, selection());
  if (!rules) return false;
  applyRules(popup, *rules);
  return true;
}

// Shows the menu only for a single selection, at the bottom-left of the item's label in screen
// coordinates; the loaded menu is destroyed on every path after a successful load.
void CZanguiView::ShowContextMenu() {
  const int index = singleSelected();
  if (index < 0) return;
  const plat::HMENU menu = plat::loadMenu(GetResourceHandle(), IDR_CONTEXT_MENU);
  if (!menu) return;
  const plat::HMENU popup = plat::getSubMenu(menu, 0);
  if (popup && PrepareContextMenu(popup)) {
    plat::Rect label;
    // LVM_GETITEMRECT takes the kind of rectangle wanted in `left`.
    label.left = plat::LVIR_LABEL;
    plat::sendMessage(m_hWnd, plat::LVM_GETITEMRECT, static_cast<plat::WPARAM>(index),
                      reinterpret_cast<plat::LPARAM>(&label));
    const plat::Rect at = plat::clientToScreen(m_hWnd, label);
    const CFrameWnd* frame = GetParentFrame();
    // `contextPopup_` is non-zero only while the menu is tracked; commands go to the frame window
    // when there is one.
    contextPopup_ = popup;
    plat::trackPopupMenu(popup, 0, at.left, at.bottom, frame ? frame->m_hWnd : m_hWnd);
    contextPopup_ = 0;
  }
  plat::destroyMenu(menu);
}

// Returns 1 for a command handled here and 0 so the caller can pass others on; both "new" ids run
// the wizard.
int CZanguiView::OnCommand(unsigned id) {
  switch (id) {
    case ID_CONNECT:
      OnConnect();
      return 1;
    case ID_DISCONNECT:
      OnDisconnect();
      return 1;
    case ID_NEW:
    case ID_NEW_CONTEXT:
      OnNewConnection();
      return 1;
    case ID_DELETE:
      OnDeleteConnections();
      return 1;
    case ID_PROPERTIES:
      OnProperties();
      return 1;
    case ID_RENAME:
      OnRename();
      return 1;
    case ID_SHORTCUT:
      OnCreateShortcut();
      return 1;
    case ID_VIEW_LARGE:
      SetViewMode(MODE_LARGE);
      return 1;
    case ID_VIEW_SMALL:
      SetViewMode(MODE_SMALL);
      return 1;
    case ID_VIEW_LIST:
      SetViewMode(MODE_LIST);
      return 1;
    case ID_VIEW_REPORT:
      SetViewMode(MODE_REPORT);
      return 1;
    default:
      return 0;
  }
}

plat::LRESULT CZanguiView::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    // With Shift held the help request is left unhandled (0).
    if (plat::getKeyState(plat::VK_SHIFT) & 0x8000) return 0;
    const auto* info = reinterpret_cast<const plat::HELPINFO*>(lParam);
    // The control id comes from HELPINFO, or 0 when none is given.
    ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, info ? static_cast<unsigned long>(info->iCtrlId) : 0);
    return 1;
  }
  if (message == plat::WM_CONTEXTMENU) {
    // The menu key and Shift+F10 ask for the same menu as the right button.
    if (singleSelected() >= 0) ShowContextMenu();
    return 1;
  }
  // Messages other than help, context menu and notify are unhandled (0).
  if (message != plat::WM_NOTIFY) return 0;
  const auto* hdr = reinterpret_cast<const plat::NMHDR*>(lParam);
  // Double-click and Enter share this: the placeholder runs the wizard, an idle or service-idle
  // item connects, and any other image disconnects.
  const auto openSelected = [this] {
    const int index = singleSelected();
    if (index < 0) return;
    const int image = ItemImage(index);
    if (ConnectionAt(index) == nullptr)
      OnNewConnection();
    else if (image == IMAGE_IDLE || image == IMAGE_SERVICE_IDLE)
      OnConnect();
    else
      OnDisconnect();
  };
  switch (hdr->code) {
    case plat::NM_DBLCLK:
      openSelected();
      return 1;
    case plat::NM_RCLICK:
      if (singleSelected() >= 0) ShowContextMenu();
      return 1;
    case plat::LVN_KEYDOWN: {
      const int vk = reinterpret_cast<const plat::NMLVKEYDOWN*>(lParam)->wVKey;
      if (vk == plat::VK_RETURN) {
        openSelected();
      } else if (vk == plat::VK_DELETE) {
        const Selection s = selection();
        // A selection of only the placeholder is ignored; in a mixed selection
        // `OnDeleteConnections` skips the placeholder itself.
        if (s.count > 0 && !(s.count == 1 && s.newItem)) OnDeleteConnections();
      } else if (vk == kVkRightWindows) {
        if (singleSelected() >= 0) ShowContextMenu();
      }
      return 1;
    }
    default:
      return 0;
  }
  (void)wParam;
}

// ---- Commands ----

bool CZanguiView::RunCoreCommand(const char* word, plat::Process* process) {
  // Runs zansvc.exe with "/" + word, such as "/stop"; true only when `startProgram` returns 0, and
  // false at once when the program's path is empty. `process`, when given, lets the caller wait on
  // it.
  const std::string program = InstallFilePath("zansvc.exe");
  if (program.empty()) return false;
  return hooks().startProgram({program, std::string("/") + word}, process) == 0;
}

void CZanguiView::OnConnect() {
  const int index = singleSelected();
  CguiConnection* c = index >= 0 ? ConnectionAt(index) : nullptr;
  if (!c) return;
  // `current_` is set before either branch, even if nothing starts.
  current_ = c;
  if (isService(ItemImage(index))) {
    // The service connection is the core's to make: the service runs it.
    if (CoreWindowExists())
      ask(IDS_CORE_RUNNING, IDS_SERVICE_CAPTION, plat::MB_OK | plat::MB_ICONERROR);
    else
      RunCoreCommand("run");
    return;
  }
  // An empty path is reported as file-not-found; the error box's caption names the program and the
  // connection.
  const std::string program = InstallFilePath("zandial.exe");
  // The name is one argument as it is: no shell ever splits or reads it.
  const std::uint32_t error =
      program.empty() ? plat::ERROR_FILE_NOT_FOUND : hooks().startProgram({program, c->Name()}, nullptr);
  if (error != 0)
    plat::messageBox(m_hWnd, loadString(IDS_START_FAILED), program + " " + c->Name(), plat::MB_OK | plat::MB_ICONERROR);
}

void CZanguiView::OnDisconnect() {
  // Set for the whole call, so a disconnect requested while the question box is open returns at
  // once.
  if (g_disconnecting) return;
  g_disconnecting = true;
  // Stays 0 when the value can't be read, and 0 skips the question.
  std::uint16_t confirm = 0;
  {
    ZANConfig config;
    config.SetSection(kViewProduct);
    config.GetValue(u"Confirmations", confirm);
  }
  const bool go = confirm == 0 || plat::messageBox(m_hWnd, loadString(IDS_DISCONNECT_ASK), loadString(IDS_APP_CAPTION),
                                                   kDisconnectBox) == plat::IDYES;
  CguiMain* frame = frameOf(this);
  // Without a CguiMain frame nothing is disconnected.
  if (go && frame) {
    // A running service is asked to exit; otherwise the client API is logged off and closed, and
    // the frame's flags and the icons are reset on that path only.
    if (frame->serviceRunning_) {
      RunCoreCommand("exit");
    } else {
      const ClientApi& api = hooks().api;
      if (api.logoff) api.logoff();
      if (api.closeApi) api.closeApi();
      frame->apiOpen_ = false;
      frame->skipPoll_ = true;
      ResetIcons();
    }
  }
  g_disconnecting = false;
}

void CZanguiView::OnNewConnection() {
  auto connection = std::make_unique<CguiConnection>();
  // The backup page offers the connections the list shows.
  std::vector<std::string> names;
  for (const auto& c : connections_) {
    if (c && !c->Provisional()) names.push_back(c->Name());
  }
  // With no wizard hook the result is treated as a cancel.
  const int result =
      hooks().wizard ? hooks().wizard(GetParentFrame(), *connection, authority_, names) : WIZARD_CANCELLED;
  if (result != WIZARD_FINISHED) {
    // Whatever the wizard left of a connection it did not finish goes.
    connection->DeleteIfProvisional();
    return;
  }
  connection->SetProvisional(false);
  connection->SetIsConnection(1);
  // The new item goes right after the placeholder at 0, or at 0 in an empty list: with the
  // placeholder and 3 connections, `at` is 1.
  const int at = std::min(1, ItemCount());
  CguiConnection* c = connection.get();
  connections_.push_back(std::move(connection));
  const int index = insertItem(at, c->Name(), IMAGE_IDLE, c);
  // Index -1 clears the selection and focus on every item before the new item alone is selected.
  plat::LVITEM none;
  none.stateMask = plat::LVIS_SELECTED | plat::LVIS_FOCUSED;
  none.state = 0;
  plat::sendMessage(m_hWnd, plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(-1),
                    reinterpret_cast<plat::LPARAM>(&none));
  plat::LVITEM chosen;
  chosen.stateMask = plat::LVIS_SELECTED | plat::LVIS_FOCUSED;
  chosen.state = plat::LVIS_SELECTED | plat::LVIS_FOCUSED;
  plat::sendMessage(m_hWnd, plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(index),
                    reinterpret_cast<plat::LPARAM>(&chosen));
  current_ = c;
  c->Reload();
  if (ask(IDS_CONNECT_ASK, IDS_CONNECT_CAPTION, plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES) OnConnect();
}

void CZanguiView::removeItem(int index) {
  plat::sendMessage(m_hWnd, plat::LVM_DELETEITEM, static_cast<plat::WPARAM>(index), 0);
}

// `current_` is cleared before the object is freed; erasing the unique_ptr destroys it.
void CZanguiView::deleteOwned(CguiConnection* connection) {
  if (current_ == connection) current_ = nullptr;
  std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
}

// Placeholder items are only deselected, never deleted.
void CZanguiView::OnDeleteConnections() {
  if (ask(IDS_DELETE_ASK, IDS_DELETE_CAPTION, plat::MB_YESNO | plat::MB_ICONERROR) != plat::IDYES) return;
  std::vector<int> chosen = selectedItems();
  // From the bottom up, so that the indices still to come stay valid.
  std::sort(chosen.rbegin(), chosen.rend());
  for (const int index : chosen) {
    CguiConnection* c = ConnectionAt(index);
    if (!c) {
      plat::LVITEM off;
      off.stateMask = plat::LVIS_SELECTED;
      plat::sendMessage(m_hWnd, plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(index),
                        reinterpret_cast<plat::LPARAM>(&off));
      continue;
    }
    // Deleting the service connection first clears the stored service name and stops the service.
    if (isService(ItemImage(index))) {
      WriteServiceConnection("");
      RunCoreCommand("stop");
    }
    c->Delete();
    // The item is removed before its object is freed, so the list never holds a freed pointer.
    removeItem(index);
    deleteOwned(c);
  }
  ArrangeIcons();
}

// Acts on the single selection, or on `current_` otherwise. If the stored service connection is
// "A" and "A" is chosen, A is stopped, marked idle and the name is cleared. If "B" is chosen, A is
// stopped and B is written, started after A's stop finishes or times out, and marked service idle.
// Always returns true.
bool CZanguiView::ToggleServiceConnection() {
  const int index = singleSelected();
  CguiConnection* c = index >= 0 ? ConnectionAt(index) : current_;
  if (!c) return true;
  const auto old = ReadServiceConnection();
  // `stopping` is opened only when a stop is run, so the wait below happens only then.
  plat::Process stopping;
  if (old && !old->empty()) {
    RunCoreCommand("stop", &stopping);
    MarkIdle(*old);
    // The former service connection is a plain one now.
    if (const int was = findConnection(*old); was >= 0)
      if (CguiConnection* former = ConnectionAt(was); former && former != c) former->SetService(0);
  }
  if (!old || !SameName(*old, c->Name())) {
    WriteServiceConnection(c->Name());
    // The service may start only once the old one has stopped.
    if (stopping.isOpen()) stopping.wait(kServiceStopWaitMs);
    RunCoreCommand("start");
    MarkServiceIdle(c->Name());
    if (ask(IDS_SERVICE_RUN_ASK, IDS_SERVICE_CAPTION, plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES)
      RunCoreCommand("run");
  } else {
    WriteServiceConnection("");
  }
  return true;
}

// Only a result of 0 from the hook applies the edited block; the view is shown again whatever the
// result.
void CZanguiView::OnProperties() {
  const int index = singleSelected();
  CguiConnection* c = index >= 0 ? ConnectionAt(index) : nullptr;
  if (!c) return;
  current_ = c;
  c->SetProvisional(false);
  ConnectionPropertiesBlock block{};
  c->FillBlock(block, authority_);
  std::vector<std::string> others;
  const int n = ItemCount();
  for (int i = 0; i < n; ++i)
    if (const CguiConnection* o = ConnectionAt(i); o && o != c) others.push_back(o->Name());
  const ConnectionNames list(std::move(others));
  const CFrameWnd* frame = GetParentFrame();
  const int r =
      hooks().properties ? hooks().properties(frame ? frame->m_hWnd : 0, block, list.list()) : PROPERTIES_NO_LIBRARY;
  plat::showWindow(m_hWnd, plat::SW_SHOW);
  if (r != 0) return;
  const std::uint32_t wasService = c->IsService();
  c->ApplyBlock(block);
  // A changed service flag is refused while the core's window exists; otherwise the service
  // connection is toggled before the flag is stored.
  if (block.isService != wasService) {
    if (CoreWindowExists()) {
      ask(IDS_CORE_RUNNING, IDS_SERVICE_CAPTION, plat::MB_OK | plat::MB_ICONERROR);
    } else {
      ToggleServiceConnection();
      c->SetService(block.isService);
    }
  }
  // The connection is written even when the service change was refused.
  c->Write();
  // The item is found again by name and its text is set only if it differs.
  const int at = findConnection(c->Name());
  if (at >= 0) {
    plat::LVITEM item;
    item.iSubItem = 0;
    char text[kItemTextBytes] = {};
    item.pszText = text;
    item.cchTextMax = sizeof text;
    plat::sendMessage(m_hWnd, plat::LVM_GETITEMTEXT, static_cast<plat::WPARAM>(at),
                      reinterpret_cast<plat::LPARAM>(&item));
    if (c->Name() != text) {
      item.pszText = const_cast<char*>(c->Name().c_str());
      plat::sendMessage(m_hWnd, plat::LVM_SETITEMTEXT, static_cast<plat::WPARAM>(at),
                        reinterpret_cast<plat::LPARAM>(&item));
    }
  }
}

// A nonzero dialog result leaves the list as it is; otherwise every item holding `c` shows its new
// name.
void CZanguiView::OnRename() {
  const int index = singleSelected();
  CguiConnection* c = index >= 0 ? ConnectionAt(index) : nullptr;
  if (!c) return;
  current_ = c;
  c->SetProvisional(false);
  CguiRenameDlg dialog(this, c, authority_);
  if (dialog.DoModal() != 0) return;
  const int n = ItemCount();
  for (int i = 0; i < n; ++i) {
    if (ConnectionAt(i) != c) continue;
    plat::LVITEM item;
    item.iSubItem = 0;
    item.pszText = const_cast<char*>(c->Name().c_str());
    plat::sendMessage(m_hWnd, plat::LVM_SETITEMTEXT, static_cast<plat::WPARAM>(i),
                      reinterpret_cast<plat::LPARAM>(&item));
  }
}

void CZanguiView::OnCreateShortcut() {
  const int index = singleSelected();
  if (CguiConnection* c = index >= 0 ? ConnectionAt(index) : nullptr) {
    current_ = c;
    ZanShortCut(c->Name().c_str(), ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
    // The library answers nothing: the link's file tells whether it came.
    const std::string desktop = plat::shellFolder("Desktop");
    // Failure is reported when the desktop folder is unknown or the expected link file is missing.
    if (desktop.empty() || !std::filesystem::exists(plat::shellLinkFileName(desktop + "\\" + c->Name() + ".lnk")))
      ask(IDS_SHORTCUT_FAILED, IDS_APP_CAPTION, plat::MB_OK | plat::MB_ICONERROR);
  }
}

void CZanguiView::ArrangeIcons() {
  if (m_hWnd) plat::sendMessage(m_hWnd, plat::LVM_ARRANGE, plat::LVA_DEFAULT, 0);
}

// `setStyle` replaces only the list-type bits of the style; an unknown mode returns before `mode_`
// changes.
void CZanguiView::SetViewMode(int mode) {
  const auto setStyle = [this](std::uint32_t type) {
    const auto style = static_cast<std::uint32_t>(plat::getWindowLong(m_hWnd, plat::GWL_STYLE));
    plat::setWindowLong(m_hWnd, plat::GWL_STYLE, static_cast<plat::LPARAM>((style & ~plat::LVS_TYPEMASK) | type));
  };
  const auto useSmall = [this] {
    plat::sendMessage(m_hWnd, plat::LVM_SETIMAGELIST, plat::LVSIL_SMALL, static_cast<plat::LPARAM>(small_));
  };
  switch (mode) {
    case MODE_LARGE:
      setStyle(plat::LVS_ICON);
      plat::sendMessage(m_hWnd, plat::LVM_SETIMAGELIST, plat::LVSIL_NORMAL, static_cast<plat::LPARAM>(large_));
      // Large icons also switch back to the large image list and are aligned left.
      plat::sendMessage(m_hWnd, plat::LVM_ARRANGE, plat::LVA_ALIGNLEFT, 0);
      break;
    case MODE_SMALL:
      setStyle(plat::LVS_SMALLICON);
      useSmall();
      ArrangeIcons();
      break;
    case MODE_LIST:
      setStyle(plat::LVS_LIST);
      useSmall();
      break;
    case MODE_REPORT: {
      setStyle(plat::LVS_REPORT);
      useSmall();
      const int width = plat::textWidth(loadString(IDS_NEW_CONNECTION));
      // The column fits the placeholder's text: a width of 80 gives 120, and anything under 60,
      // say 50, gives a fixed 100.
      plat::sendMessage(m_hWnd, plat::LVM_SETCOLUMNWIDTH, 0, width >= 60 ? width + 40 : 100);
      break;
    }
    default:
      return;
  }
  mode_ = mode;
}
