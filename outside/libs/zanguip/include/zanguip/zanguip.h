#pragma once
// The connection properties library's stand-in ("zanguip.dll" of the
// install folder): one export that edits a connection's settings in a
// dialog of its own.
//
//   int DoConnectionProperties(HWND frame, ConnectionPropertiesBlock* block,
//                              const void* otherConnections);
//
// block: the connection's record (layout below, 740 bytes); the dialog
// writes its changes into it only when the user accepts them.
// otherConnections: where the backup choices come from, laid out as a 32-bit
// count and then that many name pointers (aligned as pointers are, so the
// first sits at offset 8 on a 64-bit system); null when there are none.
// 0 means the caller should apply the block; anything else, leave it. Texts in the block
// are read only up to the end of their fields, terminated or not, and are
// written back terminated within them.
#include <cstddef>
#include <cstdint>

#include "plat/window.h"

namespace zanguip {

// The record as the caller lays it out: texts as zero-terminated ANSI in
// fields of set size, every number 4 bytes.
struct Block {
  char name[64];
  char backup[64];
  char interfaceSection[64];
  char networkDll[260];
  char autoStart[260];
  std::uint32_t encryption;
  std::uint32_t authentication;
  std::uint32_t compression;
  std::uint32_t oneButtonConnect;
  std::uint32_t createDefaultRoute;
  std::uint32_t isService;
  std::uint32_t authorityLevel;
};
static_assert(sizeof(Block) == 740);
static_assert(offsetof(Block, autoStart) == 452);
static_assert(offsetof(Block, encryption) == 712);
static_assert(offsetof(Block, authorityLevel) == 736);

// The head of the list of the other connections.
struct NameListHead {
  std::uint32_t count;
  const char* first;
};
inline const char* const* Names(const void* list) {
  return reinterpret_cast<const char* const*>(static_cast<const char*>(list) + offsetof(NameListHead, first));
}

inline constexpr unsigned IDD_PROPERTIES = 590;
inline constexpr int IDC_PROP_NAME = 1301;
inline constexpr int IDC_PROP_BACKUP = 1302;
inline constexpr int IDC_PROP_AUTOSTART = 1303;
inline constexpr int IDC_PROP_ENCRYPTION = 1304;
inline constexpr int IDC_PROP_AUTHENTICATION = 1305;
inline constexpr int IDC_PROP_COMPRESSION = 1306;
inline constexpr int IDC_PROP_ONEBUTTON = 1307;
inline constexpr int IDC_PROP_ROUTE = 1308;
inline constexpr int IDC_PROP_SERVICE = 1309;
inline constexpr unsigned IDS_PROP_NO_BACKUP = 591;
inline constexpr int PROPERTIES_OK = 0;
inline constexpr int PROPERTIES_UNCHANGED = 1;

// The dialog over the block, modeless (for pictures) or modal; its
// procedure edits block on OK. The block and the list must outlive it.
plat::HWND CreatePropertiesDialog(plat::HWND parent, Block* block, const void* otherConnections);
int RunPropertiesDialog(plat::HWND parent, Block* block, const void* otherConnections);

}  // namespace zanguip

using DoConnectionPropertiesFn = int (*)(plat::HWND frame, void* block, const void* otherConnections);
