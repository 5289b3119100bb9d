/*
 * Runs a dialog that edits a caller's connection Block in place. procedureFor wraps a Dialog,
 * which holds the block and name-list pointers, into a dialog procedure. WM_INITDIALOG copies the
 * block into the controls and fills the backup combo with a "no backup" entry and then the other
 * names. OK with authority copies the controls back and ends with PROPERTIES_OK, while Cancel ends
 * with PROPERTIES_UNCHANGED. Texts are read bounded by their fields and written back terminated
 * inside them, and apply is the only place that writes the block.
 */
#include <cstring>
#include <memory>
#include <string>

#include "plat/resource.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zan/libservices.h"
#include "zanguip/zanguip.h"

namespace zanguip {
namespace {

// 63 characters, the room the name field has before its terminator. Names from the list are cut to
// this length.
constexpr std::size_t kNameChars = sizeof(Block::name) - 1;

// A field's text up to its terminator or the field's end, whichever comes
// first: a caller may hand a field filled to the last byte.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field of 64 'N' bytes with no terminator gives 64 characters.
  return std::string(field, strnlen(field, N));
}

// Stores text in the field, cut to fit with its terminator; the rest of the
// field is zero.
template <std::size_t N>
void putField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  // A 400-character text in a 260-byte field keeps 259 characters and a zero. An empty text leaves
  // the whole field zero.
  std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

std::string comboText(plat::HWND combo, plat::LRESULT index) {
  // Asks for the length first and allocates one more byte for the terminator the control writes,
  // then trims. Zero or an error length gives an empty string.
  const plat::LRESULT length = plat::sendMessage(combo, plat::CB_GETLBTEXTLEN, static_cast<plat::WPARAM>(index), 0);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  plat::sendMessage(combo, plat::CB_GETLBTEXT, static_cast<plat::WPARAM>(index),
                    reinterpret_cast<plat::LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Neither pointer is owned, so the block and the list must outlive the dialog.
struct Dialog {
  Block* block;
  const void* list;

  void init(plat::HWND dlg) const {
    plat::setDlgItemText(dlg, IDC_PROP_NAME, fieldText(block->name));
    const plat::HWND combo = plat::getDlgItem(dlg, IDC_PROP_BACKUP);
    char none[64] = {};
    // The "no backup" text goes in first, so it is always index 0. apply reads index 0 as no
    // backup.
    plat::LoadString(GetResourceHandle(), IDS_PROP_NO_BACKUP, none, sizeof none);
    plat::sendMessage(combo, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(none));
    if (list != nullptr) {
      // The list holds a count and then pointers at the aligned offset Names computes. Null
      // entries are skipped.
      const std::uint32_t count = static_cast<const NameListHead*>(list)->count;
      const char* const* names = Names(list);
      for (std::uint32_t i = 0; i < count; ++i) {
        if (names[i] == nullptr) continue;
        const std::string name(names[i], strnlen(names[i], kNameChars));
        plat::sendMessage(combo, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(name.c_str()));
      }
    }
    const std::string backup = fieldText(block->backup);
    plat::LRESULT selected = 0;
    if (!backup.empty()) {
      // A result of 0 (the "no backup" entry) counts as not found, as does an error. In both cases
      // the stored backup is added as an entry of its own.
      selected = plat::sendMessage(combo, plat::CB_FINDSTRINGEXACT, 0, reinterpret_cast<plat::LPARAM>(backup.c_str()));
      // A backup that is no longer listed stays what it is until changed.
      if (selected <= 0)
        selected = plat::sendMessage(combo, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(backup.c_str()));
    }
    // With no backup stored, selected stays 0, which picks the "no backup" entry.
    plat::sendMessage(combo, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(selected), 0);
    // Typed text is limited to 259 characters so that it fits autoStart with its terminator.
    plat::sendDlgItemMessage(dlg, IDC_PROP_AUTOSTART, plat::EM_LIMITTEXT, sizeof(Block::autoStart) - 1, 0);
    plat::setDlgItemText(dlg, IDC_PROP_AUTOSTART, fieldText(block->autoStart));
    plat::setDlgItemInt(dlg, IDC_PROP_ENCRYPTION, block->encryption, false);
    plat::setDlgItemInt(dlg, IDC_PROP_AUTHENTICATION, block->authentication, false);
    plat::checkDlgButton(dlg, IDC_PROP_COMPRESSION, block->compression != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    plat::checkDlgButton(dlg, IDC_PROP_ONEBUTTON,
                         block->oneButtonConnect != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    plat::checkDlgButton(dlg, IDC_PROP_ROUTE, block->createDefaultRoute != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    plat::checkDlgButton(dlg, IDC_PROP_SERVICE, block->isService != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    // A user without authority looks and cannot change anything.
    if (block->authorityLevel == 0) {
      // OK is disabled too, so without authority the dialog can only be cancelled.
      for (int id : {IDC_PROP_BACKUP, IDC_PROP_AUTOSTART, IDC_PROP_ENCRYPTION, IDC_PROP_AUTHENTICATION,
                     IDC_PROP_COMPRESSION, IDC_PROP_ONEBUTTON, IDC_PROP_ROUTE, IDC_PROP_SERVICE, plat::IDOK})
        plat::enableWindow(plat::getDlgItem(dlg, id), false);
    }
  }

  void apply(plat::HWND dlg) const {
    const plat::HWND combo = plat::getDlgItem(dlg, IDC_PROP_BACKUP);
    const plat::LRESULT selected = plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0);
    // Index 0 or no selection stores an empty backup. A 64-character backup read from a full field
    // is cut to 63 here.
    putField(block->backup, selected > 0 ? comboText(combo, selected) : std::string());
    putField(block->autoStart, plat::getDlgItemText(dlg, IDC_PROP_AUTOSTART));
    bool ok = false;
    // A number field left empty or not a number keeps the value it had.
    if (const std::uint32_t v = plat::getDlgItemInt(dlg, IDC_PROP_ENCRYPTION, &ok, false); ok) block->encryption = v;
    if (const std::uint32_t v = plat::getDlgItemInt(dlg, IDC_PROP_AUTHENTICATION, &ok, false); ok)
      block->authentication = v;
    // Gives 1 or 0, so a stored nonzero flag such as 5 becomes 1 once OK is pressed.
    auto checked = [dlg](int id) {
      return static_cast<std::uint32_t>(plat::isDlgButtonChecked(dlg, id) == plat::BST_CHECKED);
    };
    block->compression = checked(IDC_PROP_COMPRESSION);
    block->oneButtonConnect = checked(IDC_PROP_ONEBUTTON);
    block->createDefaultRoute = checked(IDC_PROP_ROUTE);
    block->isService = checked(IDC_PROP_SERVICE);
  }

  plat::LRESULT proc(plat::HWND dlg, std::uint32_t msg, plat::WPARAM wParam) const {
    if (msg == plat::WM_INITDIALOG) {
      init(dlg);
      return 1;
    }
    if (msg == plat::WM_HELP) return 1;
    // Only button clicks go on: the high word of wParam holds the notification and the low word
    // the control id.
    if (msg != plat::WM_COMMAND || ((wParam >> 16) & 0xFFFF) != plat::BN_CLICKED) return 0;
    switch (static_cast<int>(wParam & 0xFFFF)) {
      case plat::IDOK:
        // OK without authority is ignored even when it comes from the keyboard, so the block is
        // left untouched.
        if (block->authorityLevel == 0) return 1;
        apply(dlg);
        plat::endDialog(dlg, PROPERTIES_OK);
        return 1;
      case plat::IDCANCEL:
        plat::endDialog(dlg, PROPERTIES_UNCHANGED);
        return 1;
      default:
        return 0;
    }
  }
};

plat::DialogProc procedureFor(Block* block, const void* list) {
  // The shared pointer lets every copy of the procedure use one Dialog, which lives as long as the
  // procedure does.
  auto state = std::make_shared<Dialog>(Dialog{block, list});
  return [state](plat::HWND dlg, std::uint32_t msg, plat::WPARAM wParam, plat::LPARAM) {
    return state->proc(dlg, msg, wParam);
  };
}

}  // namespace

plat::HWND CreatePropertiesDialog(plat::HWND parent, Block* block, const void* otherConnections) {
  // Without a block no window is made, and 0 is returned.
  if (block == nullptr) return 0;
  return plat::createDialog(GetResourceHandle(), IDD_PROPERTIES, parent, procedureFor(block, otherConnections));
}

int RunPropertiesDialog(plat::HWND parent, Block* block, const void* otherConnections) {
  if (block == nullptr) return PROPERTIES_UNCHANGED;
  const plat::LRESULT r =
      plat::dialogBox(GetResourceHandle(), IDD_PROPERTIES, parent, procedureFor(block, otherConnections));
  // Any other result, including a failed dialog, is reported as unchanged.
  return r == PROPERTIES_OK ? PROPERTIES_OK : PROPERTIES_UNCHANGED;
}

}  // namespace zanguip
