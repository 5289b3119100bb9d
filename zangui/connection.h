#pragma once
// The connection manager's model of one connection section of ZANDOR.INI
// and the interface section it uses: reading and writing the connection's
// keys, a new connection from "defconn.pro", its interface section under the
// next free "ConnInt" number, and deleting a connection with its interface
// sections and shortcuts. Every object reaches the install folder's file
// through short-lived configuration objects of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zanguip/zanguip.h"

class ZANConfig;

// The longest connection or section name the block's fields and the store
// keep.
inline constexpr std::size_t GUI_NAME_MAX = 63;
namespace zangui {
inline constexpr std::uint32_t GUI_NAME_MAX_CHARS = GUI_NAME_MAX;
}

// Results of the model's operations.
enum : int {
  GUI_OK = 0,
  GUI_EXISTS = 1,          // a section of that name is there already
  GUI_NO_SECTION = 2,      // the connection's section is not in the file
  GUI_NO_INDEX = 3,        // the product section has no InterfaceIndex
  GUI_NO_FREE_NUMBER = 4,  // every "ConnInt" number tried is taken
  GUI_FAILED = 5,          // the store refused (name not valid, file unusable)
};

// Handed to the properties library and back, so its layout is the
// library's own: texts as zero-terminated ANSI in fields of set size, every
// number 4 bytes, low byte first.
using ConnectionPropertiesBlock = zanguip::Block;
static_assert(sizeof(ConnectionPropertiesBlock) == 740);
static_assert(offsetof(ConnectionPropertiesBlock, backup) == 64);
static_assert(offsetof(ConnectionPropertiesBlock, interfaceSection) == 128);
static_assert(offsetof(ConnectionPropertiesBlock, networkDll) == 192);
static_assert(offsetof(ConnectionPropertiesBlock, autoStart) == 452);
static_assert(offsetof(ConnectionPropertiesBlock, encryption) == 712);
static_assert(offsetof(ConnectionPropertiesBlock, authorityLevel) == 736);

class CguiInterface {
 public:
  // NetworkDLL of the interface's section, when it has one.
  void Read(ZANConfig& config);
  // The library's file name: ".dll" is added when the text has none.
  void SetNetworkDll(const std::string& text);
  void SetNetworkDllAsIs(const std::string& text) { networkDll_ = text; }
  void SetSection(std::optional<std::string> section, std::int32_t index);

  const std::optional<std::string>& NetworkDll() const { return networkDll_; }
  // The N of "ConnInt<N>"; -1 for a section of another name.
  std::int32_t Index() const { return index_; }
  const std::optional<std::string>& Section() const { return section_; }

 private:
  std::optional<std::string> networkDll_;
  std::int32_t index_ = 0;
  std::optional<std::string> section_;
};

class CguiConnection {
 public:
  CguiConnection();

  // Loads the connection from the config's current section and follows
  // PreferredInterface to its interface section; afterwards the section
  // exists.
  void Read(ZANConfig& config);
  // Stores the keys in the connection's section and makes the program-group
  // shortcut. GUI_NO_SECTION (nothing written) when the section is gone.
  int Write();
  // The numbers read again (a missing key keeps its value), Backup and
  // AutoStart stored, the program-group shortcut made.
  int Reload();
  // A new section from the install folder's "defconn.pro". An existing
  // section of that name is never taken over: GUI_EXISTS.
  int Create();
  // Removes the shortcuts, the interface sections and the section, and
  // every Backup that named this connection.
  void Delete();
  // A new interface section "ConnInt<N>" for the library, made the
  // connection's preferred interface and added to its InterfaceList.
  int CreateInterface(const std::string& library);
  // Deletes an interface section and hands its number (when not negative)
  // back for reuse.
  // Only a section whose SectionType is INTERFACE is deleted.
  static bool DeleteInterface(const std::string& section, std::int32_t index);
  void DeleteInterfaceIfProvisional();
  void DeleteIfProvisional();

  // The block as the properties library receives it.
  void FillBlock(ConnectionPropertiesBlock& block, std::uint32_t authority) const;
  // Takes the edited texts and numbers back from the block (not the name,
  // the interface or the service flag).
  void ApplyBlock(const ConnectionPropertiesBlock& block);

  // Trimmed of blanks at both ends.
  void SetName(const std::string& name);
  const std::string& Name() const { return name_; }
  void SetBackup(std::optional<std::string> backup) { backup_ = std::move(backup); }
  const std::optional<std::string>& Backup() const { return backup_; }
  void SetAutoStart(std::optional<std::string> autoStart) { autoStart_ = std::move(autoStart); }
  const std::optional<std::string>& AutoStart() const { return autoStart_; }

  std::uint32_t Encryption() const { return encryption_; }
  std::uint32_t Authentication() const { return authentication_; }
  std::uint32_t Compression() const { return compression_; }
  std::uint32_t OneButtonConnect() const { return oneButtonConnect_; }
  std::uint32_t CreateDefaultRoute() const { return createDefaultRoute_; }
  void SetEncryption(std::uint32_t v) { encryption_ = v; }
  void SetAuthentication(std::uint32_t v) { authentication_ = v; }
  void SetCompression(std::uint32_t v) { compression_ = v; }
  void SetOneButtonConnect(std::uint32_t v) { oneButtonConnect_ = v; }
  void SetCreateDefaultRoute(std::uint32_t v) { createDefaultRoute_ = v; }

  std::uint32_t IsService() const { return isService_; }
  void SetService(std::uint32_t v) { isService_ = v; }
  std::uint32_t IsConnection() const { return isConnection_; }
  void SetIsConnection(std::uint32_t v) { isConnection_ = v; }
  bool Provisional() const { return provisional_; }
  void SetProvisional(bool v) { provisional_ = v; }
  bool Exists() const { return exists_; }

  CguiInterface& Interface() { return interface_; }
  const CguiInterface& Interface() const { return interface_; }

 private:
  std::optional<std::string> autoStart_;
  std::uint32_t encryption_ = 1;
  std::uint32_t authentication_ = 0;
  std::uint32_t compression_ = 0;
  std::uint32_t oneButtonConnect_ = 0;
  std::uint32_t createDefaultRoute_ = 0;
  std::uint32_t isService_ = 0;
  std::string name_;
  std::optional<std::string> backup_;
  std::uint32_t isConnection_ = 0;
  bool provisional_ = true;
  CguiInterface interface_;
  bool exists_ = false;
};

// Every section whose Backup names oldName (ignoring case, as section names
// compare) gets newName instead; an empty newName empties them.
void ReplaceBackupReferences(const std::string& oldName, const std::string& newName);
// ServiceConnection and CurrentConnection of the product section follow a
// renamed connection.
void ReplaceConnectionReferences(const std::string& oldName, const std::string& newName);
// Whether the file has a section of that name, ignoring case; no for a file
// that cannot be read.
bool SectionExists(const std::string& name);
// The file's section names in file order; empty when it cannot be read.
std::vector<std::string> SectionNames();
