#pragma once
// What the connection manager's commands reach outside its own window: the
// programs they start, the client API, the new-connection wizard and the
// properties library. Each is a hook the program binds to the real thing
// and a test to its own, so the view and the frame are tested without a
// core, a dialer or either dialog, and those are built and tested apart.
//
// Threads: the hooks are set before the frame is made and read on the GUI
// thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"
#include "plat/process.h"
#include "plat/window.h"
#include "zanapi.h"

class CWnd;

namespace zangui {

// Results of the new-connection wizard's DoModal.
inline constexpr int WIZARD_FINISHED = 0;
inline constexpr int WIZARD_STAY = 1;  // a driver's wizard left by Back on its first page
inline constexpr int WIZARD_CANCELLED = 4;

// The other connections' names as the properties library receives them: a
// 32-bit count, then that many pointers, each to a zero-terminated name.
struct ConnectionNameList {
  std::uint32_t count;
  const char* names[1];  // `count` entries follow from here
};

// Builds and owns one such list; the names stay valid while it lives.
class ConnectionNames {
 public:
  explicit ConnectionNames(std::vector<std::string> names);
  const ConnectionNameList& list() const { return *reinterpret_cast<const ConnectionNameList*>(storage_.data()); }

 private:
  std::vector<std::string> names_;
  std::vector<std::uintptr_t> storage_;
};

// The properties library's entry point, found by this name.
inline constexpr const char* kPropertiesEntry = "DoConnectionProperties";
inline constexpr const char* kPropertiesLibrary = "zanguip.dll";
using DoConnectionPropertiesFn = int (*)(plat::HWND frame, ConnectionPropertiesBlock* block,
                                         const ConnectionNameList* others);
// Returned by the properties hook when the library could not be loaded.
inline constexpr int PROPERTIES_NO_LIBRARY = -1;

// The calls the frame and the view make on the client API.
struct ClientApi {
  eRC (*openApi)(plat::HWND window, const std::uint32_t* version) = nullptr;
  eRC (*closeApi)() = nullptr;
  eRC (*getConnectionInfo)() = nullptr;
  eRC (*logoff)() = nullptr;
  eRC (*freeEventMemory)(ApiEvent* event) = nullptr;
};

struct Hooks {
  // Runs the new-connection wizard modally over the frame for the new
  // (provisional) connection; one of the WIZARD_ results. Unset: cancelled.
  std::function<int(CWnd* frame, CguiConnection& connection, std::uint16_t authority,
                    const std::vector<std::string>& connections)>
      wizard;
  // The properties dialog: 0 when the block holds changes to apply.
  std::function<int(plat::HWND frame, ConnectionPropertiesBlock& block, const ConnectionNameList& others)> properties;
  // Starts a program from its argument vector (RunProgram's contract).
  std::function<std::uint32_t(const std::vector<std::string>& argv, plat::Process* process)> startProgram;
  ClientApi api;
};

// The hooks in use; at first the real ones: no wizard, the properties
// library of the install folder, RunProgram and the client API library.
Hooks& hooks();
// Back to the real ones.
void resetHooks();

// RunProgram, and a program whose handle the caller does not keep (the
// dialer, the trace viewer) is collected by a thread of its own as soon as it
// ends: the manager outlives many of them and must not keep them as zombies.
// What the hook calls.
std::uint32_t StartProgram(const std::vector<std::string>& argv, plat::Process* process);

// The properties library of the install folder, by its absolute path: a
// library of the same name elsewhere is never loaded. What the hook calls.
int RunPropertiesLibrary(plat::HWND frame, ConnectionPropertiesBlock& block, const ConnectionNameList& others);

// The install folder's path of a file, for a program's or library's name.
std::string InstallFilePath(const std::string& name);

// ServiceConnection of the product section, as the 64-byte field keeps it;
// nullopt when the key is missing.
std::optional<std::string> ReadServiceConnection();
void WriteServiceConnection(const std::string& name);
// Connection names compare as section names do: ASCII case folded.
bool SameName(const std::string& a, const std::string& b);

}  // namespace zangui
