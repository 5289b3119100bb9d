#pragma once
// A file-backed registry: keys holding typed values (string, 32-bit number,
// bytes) in one hive file per root key. Results are Win32 error numbers
// (plat/winconst.h): ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_MORE_DATA when a buffer is too small.
//
// Every operation reads the hive file under a shared lock and every change
// rewrites it under an exclusive lock (written aside, then renamed), so
// threads and processes see whole changes only. A hive file or folder that
// other users can write is refused with ERROR_ACCESS_DENIED: its values steer
// what the system loads and starts.
//
// Key paths use backslashes ("SOFTWARE\Vrk\Telvane"); key and value names
// compare without regard to ASCII case. The empty value name is the key's
// default value.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class RegHive { LocalMachine, CurrentUser };

// The folder holding the hive files. Chosen in this order: the folder set
// here, the environment variable ZAN_REGISTRY_ROOT, then
// $XDG_DATA_HOME/zandor/registry (~/.local/share/zandor/registry).
// An empty path returns to the environment's choice.
void setRegistryRoot(std::string_view folder);
std::string registryRoot();

// Why a hive cannot be read, as a sentence naming its file or folder and the
// cause (refused for its owner or mode, a link, not a hive); empty when it
// can be read.
std::string registryProblem(RegHive hive);

class RegKey {
 public:
  RegKey() = default;
  RegKey(RegKey&&) noexcept = default;
  RegKey& operator=(RegKey&&) noexcept = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens an existing key. ERROR_FILE_NOT_FOUND when it does not exist.
  static std::uint32_t open(RegHive hive, std::string_view path, RegKey& out);
  // Opens a key, creating it and every missing key above it.
  static std::uint32_t create(RegHive hive, std::string_view path, RegKey& out);
  std::uint32_t openSubKey(std::string_view sub, RegKey& out) const;
  std::uint32_t createSubKey(std::string_view sub, RegKey& out) const;

  bool isOpen() const { return open_; }
  void close() { open_ = false; }
  const std::string& path() const { return path_; }

  // RegQueryValueEx's contract: type (may be null) receives the value's
  // type; with data null, *size receives the bytes needed; with a buffer too
  // small, ERROR_MORE_DATA and *size the bytes needed. A string comes with
  // its terminator.
  std::uint32_t queryValue(std::string_view name, std::uint32_t* type, void* data,
                           std::uint32_t* size) const;
  std::uint32_t getString(std::string_view name, std::string& out) const;
  std::uint32_t getDword(std::string_view name, std::uint32_t& out) const;
  std::uint32_t getBinary(std::string_view name, std::vector<std::uint8_t>& out) const;

  std::uint32_t setString(std::string_view name, std::string_view value);
  std::uint32_t setDword(std::string_view name, std::uint32_t value);
  std::uint32_t setBinary(std::string_view name, const void* data, std::size_t size);
  std::uint32_t deleteValue(std::string_view name);

  // Deletes a subkey that has no subkeys of its own (ERROR_ACCESS_DENIED
  // otherwise, as on the NT family); deleteTree removes it with everything
  // below it.
  std::uint32_t deleteSubKey(std::string_view sub);
  std::uint32_t deleteTree(std::string_view sub);

  // Names of the direct subkeys and of the values, by index in stored order;
  // ERROR_NO_MORE_ITEMS past the end.
  std::uint32_t enumSubKey(std::uint32_t index, std::string& name) const;
  std::uint32_t enumValue(std::uint32_t index, std::string& name) const;

 private:
  std::uint32_t setValue(std::string_view name, std::uint32_t type, std::string bytes);

  RegHive hive_ = RegHive::LocalMachine;
  std::string path_;
  bool open_ = false;
};

}  // namespace plat
