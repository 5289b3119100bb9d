// The uninstall sequence. The client's programs are asked to end first,
// since a running program keeps its files and drivers in use; then the
// shortcuts, the helper's own clean-up and the drivers this system version
// has go, and last the clean-up commands other components left us to run.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cmdline.h"
#include "internal.h"
#include "libservices.h"
#include "plat/handleblock.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sharedwindow.h"
#include "plat/version.h"
#include "plat/winconst.h"
#include "plat/window.h"
#include "zan/install.h"
#include "zaninst/zaninst.h"

namespace {

// The connections' links are gone; their program group goes too when
// nothing else is left in it (rmdir never removes a folder that holds
// anything).
void removeEmptyProgramGroup() {
  std::string folder = zan::detail::programGroupFolder();
  if (folder.empty()) return;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  (void)::rmdir(folder.c_str());
}

constexpr std::uint32_t kUninstallPathBytes = 256;
constexpr char kCommandsKey[] = ZAN_PRODUCT_KEY "\\CurrentVersion\\Uninstall\\Commands";
// A command's data: read whole up to this size, skipped beyond.
constexpr std::uint32_t kCommandBytes = 256;
constexpr std::uint32_t kLargestCommandBytes = 32 * 1024;

// A client window. Programs with a fixed class and title are found by
// them; the others publish their window handle in a small named block.
struct ClientWindow {
  const char* className;
  const char* title;
  const char* block;
};

// The core first: the programs after it are its clients.
constexpr ClientWindow kClientWindows[] = {
    {"SuperCoolCWndClass", "Vrk Telvane", nullptr},
    {"ZANCORE5TRAYCLASS", "Vrk Telvane Tray", nullptr},
    {nullptr, nullptr, "ZAN_DIALER_GLOBAL_MEMORY"},
    {nullptr, nullptr, "ZAN_MAIN_GUI_BUFFER"},
    {"ZANdorToolbarClass", "ZANdorToolbar Title", nullptr},
    {nullptr, nullptr, "ZAN_TRACE_GUI_BUFFER"},
    {nullptr, nullptr, "ZAN_POPUP_GLOBAL_MEMORY"},
    {nullptr, nullptr, "ZAN_BROADCAST_GUI_BUFFER"},
};

// The window a block names. A block that no live process holds is opened
// fresh here and goes again when it is closed: no window, nothing left. A
// handle read from a block is taken only as another process's window: a
// block holds what its writer put there.
plat::HWND windowOf(const ClientWindow& w) {
  if (w.block == nullptr) return plat::findWindow(w.className, w.title);
  auto block = plat::HandleBlock::open(w.block);
  if (!block || !block->existed()) return 0;
  const plat::HWND hwnd = block->get();
  return plat::isSharedWindowHandle(hwnd) ? hwnd : 0;
}

// Starts a program of the install folder and waits, bounded, for its end;
// one still running after the bound is left to run.
void runAndWait(const std::string& installFolder, const char* program, const char* argument,
                std::uint32_t boundMs) {
  std::string file = installFolder;
  if (file.back() != '/') file += '/';
  file += program;
  plat::Process process;
  if (plat::Process::start({file, argument}, process) == plat::ERROR_SUCCESS) process.wait(boundMs);
}

void closeRunningComponents() {
  for (const auto& w : kClientWindows) {
    if (const plat::HWND hwnd = windowOf(w); hwnd != 0) plat::postMessage(hwnd, plat::WM_QUIT, 0, 0);
  }
  char folder[kUninstallPathBytes];
  if (GetInstallPath(folder, sizeof folder)) runAndWait(folder, "zansvc", "/exit", zaninst::detail::kExitCommandWaitMs);
}

void removeWindows9xAdapter() {
  plat::Module installer("zanins32.dll");
  using InstallDevice = int (*)(const char* deviceName, const char* text, int flag);
  if (const auto install = installer.symbol<InstallDevice>("InstallZANDevice"); install != nullptr)
    install("Vrk Telvane Interface", "", 1);
}

// One registered command's data as text; nullopt for a value that is no
// string or too large to run.
std::optional<std::string> commandOf(const plat::RegKey& key, const std::string& name) {
  std::vector<char> data(kCommandBytes);
  std::uint32_t type = 0;
  std::uint32_t size = kCommandBytes;
  std::uint32_t rc = key.queryValue(name, &type, data.data(), &size);
  if (rc == plat::ERROR_MORE_DATA && size <= kLargestCommandBytes) {
    data.resize(size);
    rc = key.queryValue(name, &type, data.data(), &size);
  }
  if (rc != plat::ERROR_SUCCESS || type != plat::REG_SZ) return std::nullopt;
  // Terminated at the first NUL or at the data's end, whichever comes first.
  const std::size_t used = std::min<std::size_t>(size, data.size());
  std::string text(data.data(), used);
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// Runs the commands other components registered, in index order, without
// waiting. Each is a command line: split by the Windows rules into the
// program and its arguments, never handed to a shell.
void runRegisteredCommands() {
  plat::RegKey key;
  if (plat::RegKey::open(plat::RegHive::LocalMachine, kCommandsKey, key) != plat::ERROR_SUCCESS) return;
  std::string name;
  // A value that cannot be read is passed over; only the end of the values
  // (or a key that can no longer be read) ends the walk.
  for (std::uint32_t index = 0; key.enumValue(index, name) == plat::ERROR_SUCCESS; ++index) {
    const auto command = commandOf(key, name);
    if (!command) continue;
    const auto argv = zan::detail::splitCommandLine(*command);
    if (argv.empty()) continue;
    plat::Process process;
    plat::Process::start(argv, process);
  }
}

}  // namespace

namespace zaninst::detail {

VersionClass windowsVersionClass() {
  const plat::OsVersion v = plat::osVersion();
  if (v.platformId == plat::VER_PLATFORM_WIN32_NT) {
    if (v.major == 5 && v.minor == 0) return kVersion2000;
    if (v.major == 5 && v.minor == 1) return kVersionXp;
    return kVersionNt;
  }
  return v.platformId == plat::VER_PLATFORM_WIN32_WINDOWS ? kVersion9x : kVersionOther;
}

}  // namespace zaninst::detail

int UninstInitialize(std::uint32_t, void*, std::int32_t) {
  using namespace zaninst::detail;
  const VersionClass version = windowsVersionClass();
  closeRunningComponents();
  char folder[kUninstallPathBytes];
  const bool haveFolder = GetInstallPath(folder, sizeof folder);
  DeleteShortCuts();
  removeEmptyProgramGroup();
  if (haveFolder) runAndWait(folder, "zandhcp", "/uninstall", kHelperWaitMs);
  switch (version) {
    case kVersionNt: RemoveIoctlDriver(); break;
    case kVersion9x: removeWindows9xAdapter(); break;
    case kVersion2000:
    case kVersionXp:
      RemoveIoctlDriver();
      NT2000RemoveNdisDriver();
      break;
    case kVersionOther: break;
  }
  runRegisteredCommands();
  return 0;
}

int UninstUnInitialize(std::uint32_t, void*, std::int32_t) { return 0; }

int RemoveInstDriver() { return UninstInitialize(0, nullptr, 0); }
