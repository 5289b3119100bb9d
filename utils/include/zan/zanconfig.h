#pragma once
// The configuration store. Every program of the product reads and changes
// "ZANDOR.INI" while the others run, so all of them work on one shared
// image of the file, and each call holds the named mutex "ZANCFG_MUTEX"
// throughout: no process ever sees another's change half made.
//
// Keep objects short-lived (open, read or change, destroy): a change reaches
// the file when its object closes. An object belongs to one thread
// at a time; it holds a current section, which threads would fight over.
//
// The installer support library builds its own copy of this class (with
// ZAN_CONFIG_INSTALLER defined): no scrambled values, shorter limits.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zan/export.h"

class Profile;
class ProfileFileLock;
namespace plat {
class NamedMutex;
}

#ifdef ZAN_CONFIG_INSTALLER
#define ZAN_CONFIG_API
#else
#define ZAN_CONFIG_API ZAN_EXPORT
#endif

// Results of every int member.
enum : int {
  ZANCFG_OK = 0,
  ZANCFG_NOT_FOUND = 1,         // or refused
  ZANCFG_BUFFER_TOO_SMALL = 2,  // the size argument tells the size needed
  ZANCFG_UNUSABLE = 3,          // the file could not be opened (or, for numbers, no number)
  ZANCFG_SECTION_EXISTS = 4,
};

// Why the configuration store could not reach its file on this thread's last
// attempt (an object made or a call that failed), as one sentence naming the
// file and the cause, for a person to read; empty when it could.
ZAN_CONFIG_API std::string ZANConfigProblem();

class ZAN_CONFIG_API ZANConfig {
 public:
  // The file "ZANDOR.INI" of the install folder; unusable without one.
  ZANConfig();
  explicit ZANConfig(const char16_t* path);
  ~ZANConfig();
  // Two objects would own one engine and one path.
  ZANConfig(const ZANConfig&) = delete;
  ZANConfig& operator=(const ZANConfig&) = delete;

  void SetSection(const char16_t* name);
  void SetSection(const char* name);
  int GetCurrentSectionName(char16_t* buffer, std::uint32_t size);

  // size is in characters (bytes for the narrow form), terminator included.
  // A null key lists the section's keys, each followed by "|".
  int GetString(const char16_t* key, char16_t* buffer, std::uint32_t& size);
  int GetString(const char16_t* key, char* buffer, std::uint32_t& size);
  int GetValue(const char16_t* key, std::uint32_t& value);
  int GetValue(const char16_t* key, std::int32_t& value);
  int GetValue(const char16_t* key, std::uint16_t& value);
  int GetValue(const char16_t* key, std::int16_t& value);

  // Writing null deletes: a null value takes the key out, a null key the
  // whole section with its keys.
  int SetString(const char16_t* key, const char16_t* value);
  int SetString(const char16_t* key, const char* value);
  int SetValue(const char16_t* key, std::uint32_t value);
  int SetValue(const char16_t* key, std::int32_t value);
  int SetValue(const char16_t* key, std::int16_t value);
  int SetValue(const char16_t* key, std::uint16_t value);

#ifndef ZAN_CONFIG_INSTALLER
  // Secrets of at most 32 bytes, stored as 64 hexadecimal digits. size is
  // the buffer's size on entry; on success the clear text's length (narrow)
  // or the characters written with the terminator (wide).
  int GetEncryptedString(const char16_t* key, char* out, std::uint32_t& size);
  int GetEncryptedString(const char16_t* key, char16_t* out, std::uint32_t& size);
  int SetEncryptedString(const char16_t* key, const char* clear);
  int SetEncryptedString(const char16_t* key, const char16_t* clear);
#endif

  int CreateSection(const char16_t* name);
  int AppendSection(const char16_t* section, const char16_t* file);
  int DeleteSection(const char16_t* name);
  // size in bytes; names separated by ",".
  int EnumSections(char16_t* buffer, std::uint32_t& size);
  int RenameSection(const char16_t* oldName, const char16_t* newName);

  // Lines of the file that the store cannot read (a damaged file): they are
  // kept and written back as they are, but no reader sees what they meant.
  // How many there are (0 when the whole file reads); the first `most` of
  // them, shortened and with unprintable bytes as '?', are added to shown,
  // and *path (when given) names the file.
  std::size_t UnreadableLines(std::vector<std::string>& shown, std::size_t most, std::string* path = nullptr);
  // The same as one English sentence naming the file, how many lines and the
  // first five, for logs; empty when the whole file reads. What a person is
  // shown comes from the program's own message resources.
  std::string UnreadableLines();

 private:
  void Init();
  void CheckConfig();
  // Taken and released only through FileLock, which releases only a take
  // that succeeded.
  bool lock();
  void unlock();
  class FileLock;
  int readValue(const char16_t* key, char* digits, std::size_t size);

  static constexpr int kSectionChars = 66;
  char16_t section_[kSectionChars];
  std::unique_ptr<Profile> engine_;
  bool unusable_;
  std::string path_;
  std::unique_ptr<plat::NamedMutex> mutex_;
  // The writers' lock, taken before the mutex: see ProfileFileLock.
  std::unique_ptr<ProfileFileLock> fileLock_;
};
