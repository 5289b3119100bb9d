// Shell links that start the dialer for one connection. The installer
// support library compiles this source too (ZAN_CONFIG_INSTALLER): its build
// writes no trace, records "HasShortcut" only when it creates a desktop
// link, and does not tell the shell of the folder change.
#include <string>

#include "../libservices.h"
#include "../libstate.h"
#include "plat/registry.h"
#include "plat/shell.h"
#include "plat/winconst.h"
#include "zan/install.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"
#ifndef ZAN_CONFIG_INSTALLER
#include "zan/trace.h"
#endif

namespace zan::detail {

// The link's file is the name plus an ending in one folder: only a name that
// is no folder step and holds no separator could leave it. Quotes, '$' and
// '%' are fine, the desktop entry quotes them; the characters Windows keeps
// out of file names stay out, so a name means the same link on both.
bool validLinkName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

std::string programGroupFolder() {
  plat::RegKey key;
  std::string folder;
  if (plat::RegKey::open(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key) == plat::ERROR_SUCCESS &&
      key.getString("Folder", folder) == plat::ERROR_SUCCESS && !folder.empty()) {
    return folder;
  }
  const std::string menu = plat::shellFolder("Start Menu");
  return menu.empty() ? std::string() : menu + "\\Programs\\Vrk Telvane";
}

}  // namespace zan::detail

namespace {

std::string folderOf(ZANSHORTCUT_TYPE type) {
  return type == ZANSHORTCUT_PROGRAMGROUP ? zan::detail::programGroupFolder() : plat::shellFolder("Desktop");
}

}  // namespace

void ZanShortCut(const char* connection, ZANSHORTCUT_TYPE type, ZANSHORTCUT_COMMAND command) {
#ifndef ZAN_CONFIG_INSTALLER
  CTrace trace("ZANUTILS");
#endif
  if (connection == nullptr || !zan::detail::validLinkName(connection)) {
#ifndef ZAN_CONFIG_INSTALLER
    trace.TraceInfo(ZAN_LOCATION, "ZanShortCut: refused the connection name \"%s\"",
                    connection ? connection : "(null)");
#endif
    return;
  }
  if (type != ZANSHORTCUT_DESKTOP && type != ZANSHORTCUT_PROGRAMGROUP) return;
  const bool create = command == ZANSHORTCUT_CREATE;
#ifdef ZAN_CONFIG_INSTALLER
  const bool recordShortcut = type == ZANSHORTCUT_DESKTOP && create;
#else
  const bool recordShortcut = type == ZANSHORTCUT_DESKTOP;
#endif
  if (recordShortcut) {
    ZANConfig config;
    config.SetSection(connection);
    // Only a section that is there records it: a link removed after its
    // connection went must not bring the section back, empty.
    std::uint32_t size = 0;
    const int listed = config.GetString(nullptr, static_cast<char*>(nullptr), size);
    if (listed == ZANCFG_OK || listed == ZANCFG_BUFFER_TOO_SMALL)
      config.SetValue(u"HasShortcut", static_cast<std::uint32_t>(create ? 1 : 0));
  }
  const std::string folder = folderOf(type);
  if (folder.empty()) {
#ifndef ZAN_CONFIG_INSTALLER
    trace.TraceInfo(ZAN_LOCATION, "ZanShortCut: no folder for link type %d", static_cast<int>(type));
#endif
    return;
  }
  const std::string link = folder + "\\" + connection + ".lnk";
  plat::deleteShellLink(link);
#ifndef ZAN_CONFIG_INSTALLER
  plat::notifyFolderChanged(folder);
  trace.TraceDetail(ZAN_LOCATION, "ZanShortCut: folder changed: %s", folder.c_str());
#endif
  if (!create) return;
  std::string install;
  zan::detail::readInstallPath(install);
  plat::ShellLink l;
  l.target = install.empty() ? "zandial.exe" : install + "\\zandial.exe";
  l.workingDir = install;
  l.argument = connection;
  l.name = connection;
  [[maybe_unused]] const std::uint32_t error = plat::createShellLink(link, l);
#ifndef ZAN_CONFIG_INSTALLER
  if (error != plat::ERROR_SUCCESS)
    trace.LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(error), "createShellLink");
#endif
}
