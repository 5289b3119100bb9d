#pragma once
// The configuration file engine. Several processes change one INI file at
// once without a server: the file's text is kept in shared memory, loaded
// by whoever opens it first, and each process works on its own parsed copy
// that it writes back into the shared text whole, which is simpler than
// patching text in place. The disk is touched only when an object that
// changed the text closes, so a burst of changes costs one write.
//
// The engine takes no lock: its one user, ZANConfig, holds the named mutex
// around every call. Under that mutex the image's change counter tells a
// model that another object has changed the image since it was parsed; the
// model is then parsed again before it is read or changed, so no object
// overwrites another's change with an old model.
//
// The image holds two halves. A change is written into the half not in use
// and then made current by one store of the header's state word, so a
// process killed in the middle of a change leaves the image as it was
// before that change, with every earlier change of the living still in it.
// The image file takes disk space only as its text needs it, each part
// before it is written, so a full disk is an error and never a bus error.
//
// Where a process that may write the file cannot share the image (it may
// not write the file's folder), images of the file live apart. Every
// process then writes each change through to the file within its call and
// checks the file against its image at the start of each call, under a lock
// of the file itself that every process takes (ProfileFileLock).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/runtimedir.h"
#include "plat/sharedmem.h"

class CTrace;

struct ProfileImageHeader {
  // The current text, replaced by a single store: its length (bits 0-31),
  // the change counter (bits 32-55), the half holding it (bit 56), and
  // whether the file on disk is behind it (bit 57).
  std::uint64_t state;
  std::uint32_t capacity;  // 0 until the first opener has loaded the file
  std::uint32_t opens;
  // 1 from the making of a write-back's new file until it is renamed or
  // removed: a writer killed in between left it behind.
  std::uint32_t writingBack;
  std::uint32_t reserved;
};

namespace ProfileImage {
constexpr std::size_t kTextOffset = 24;
// The largest text, and one half of the image. A list of a thousand
// connections takes a few hundred kilobytes.
constexpr std::uint32_t kCapacity = 1u << 20;
constexpr std::size_t kHalf = kCapacity;
constexpr std::size_t kSize = kTextOffset + 2 * kHalf;
constexpr std::uint32_t kChangeMask = 0xFFFFFF;
}  // namespace ProfileImage

static_assert(sizeof(ProfileImageHeader) == ProfileImage::kTextOffset);
static_assert(ProfileImage::kHalf >= ProfileImage::kCapacity);

// Where the named objects of one configuration file live. Beside the file
// (".<name>.shm.*"), shared with the file's group when the group may write
// it: every process that may change the file reaches the same mutex and the
// same image, whatever its environment or user. A process that may not
// write the file's folder works on a copy of its own in its runtime folder,
// and writes the file back in place.
struct ProfileHome {
  std::string path;  // the file: folder canonical, name matched without case, a link followed to its target
  plat::ObjectPlace place;
  std::string imageName;
};
ProfileHome profileHome(const char* path);

// Whether every user who may write a file (by its owner, group and other
// bits) may also write its folder, so that all of them reach the objects
// kept beside it. A file with an access list, or a folder with the sticky
// bit (where a user may not replace another's file), is taken as not.
struct ProfileAccess {
  std::uint32_t fileOwner, fileGroup, fileMode;
  std::uint32_t folderOwner, folderGroup, folderMode;
  bool fileHasAccessList;
};
bool everyWriterMayWriteTheFolder(const ProfileAccess& a);

// The lock of the file itself, which every process that may write the file
// can reach whatever folders it may write: an open-file-description lock,
// exclusive for a process that may write the file, shared for one that may
// only read it. The file is replaced by rename, so a lock taken on a file
// that is no longer the one the path names is dropped and taken again.
// Nothing is locked when the file cannot be opened; the caller goes on
// under its image's mutex alone. One object is one holder: take and drop
// pair up, nested takes are counted.
class ProfileFileLock {
 public:
  explicit ProfileFileLock(std::string path);
  ~ProfileFileLock();
  ProfileFileLock(const ProfileFileLock&) = delete;
  ProfileFileLock& operator=(const ProfileFileLock&) = delete;
  void take();
  void drop();

 private:
  std::string path_;
  int fd_ = -1;
  int depth_ = 0;
  bool locked_ = false;
};

// Why this thread's last configuration access failed, as a sentence naming
// the file and the cause; empty after a success.
std::string& profileProblem();

struct ProfileEntry {
  std::u16string key;    // a comment keeps its whole line here
  std::u16string value;
  bool comment = false;
  // A line that is neither a section, a comment nor a key with a value (a
  // damaged file): kept as it was, its line end included, and written back
  // as it came. It is a comment to every lookup.
  bool kept = false;
};

struct ProfileSection {
  std::u16string name;
  std::vector<ProfileEntry> entries;
  // The section " " that holds the comments standing before the first real
  // section; it is written without a header line.
  bool leading = false;
};

// The text of a configuration file as a model, and back. Parsing follows
// the file's rules (comments, the leading-comment section, dropped lines);
// rendering writes CR LF line ends.
std::vector<ProfileSection> parseProfileText(std::string_view text);
std::string renderProfileText(const std::vector<ProfileSection>& sections);

class Profile {
 public:
  explicit Profile(bool writable);
  Profile(const char* path, bool writable);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  bool Open(const char* path);
  bool Open(const ProfileHome& home);
  void Close();

  // 0 found, 1 not found, 2 buffer too small (size then tells the size
  // needed); a null key lists the section's keys, each followed by "|".
  int GetString(const char16_t* section, const char16_t* key, char16_t* buffer, std::uint32_t& size);
  bool SetString(const char16_t* section, const char16_t* key, const char16_t* value);
  bool AddSection(const char16_t* name);
  bool DeleteSection(const char16_t* name);
  bool RenameSection(const char16_t* oldName, const char16_t* newName);
  bool EnumSections(char16_t* buffer, std::uint32_t sizeBytes);
  bool AppendFile(const char16_t* section, const char* path);

  // Whole-value forms for the store, which sizes its callers' buffers itself.
  // Returns 0 found, 1 not found.
  int GetValue(std::u16string_view section, const char16_t* key, std::u16string& out);
  bool HasSection(std::u16string_view name);

  bool IsOpen() const { return header_ != nullptr; }
  // The lines of the model that could not be read (ProfileEntry::kept) and
  // the first of them, shortened and with its unprintable bytes shown as '?'.
  std::size_t UnreadableLines(std::string* first = nullptr);
  // The engine's own view, for tests and the store.
  const std::vector<ProfileSection>& Sections() const { return sections_; }
  const std::string& Path() const { return path_; }
  // The last failure logged: the error number and the call's name.
  std::uint32_t LastError() const { return lastError_; }
  const std::string& LastFailedCall() const { return lastCall_; }

 private:
  bool attach(const ProfileHome& home);
  void detach();
  bool loadFile();
  bool readFile(std::string& text);
  bool installText(const std::string& text);
  bool followFile();
  bool reserveHalf(unsigned half, std::size_t bytes);
  void clearStaleWriteBack();
  bool sync();
  void parse();
  bool regenerate();
  bool writeBack();
  void logFailure(std::uint32_t error, const char* call, const std::string& why);
  void publish(std::uint32_t length, std::uint32_t change, unsigned half, bool dirty);
  std::uint64_t state() const;
  std::uint32_t length() const;
  unsigned half() const;
  bool dirty() const;
  ProfileSection* findSection(std::u16string_view name);
  std::uint32_t changeCounter() const;
  char* text() const;
  char* spare() const;

  std::string path_;
  std::vector<ProfileSection> sections_;
  bool writable_;
  std::unique_ptr<plat::SharedMemory> image_;
  ProfileImageHeader* header_ = nullptr;
  // The change counter of the image the model was parsed from, or an
  // impossible value when the model must be parsed again.
  std::uint32_t modelChange_ = 0;
  // The image lives in this process's runtime folder, not beside the file.
  bool privateImage_ = false;
  // Some writer of the file cannot share this image: changes go to the file
  // at once, and the file is compared with the image at each call.
  bool writeThrough_ = false;
  std::uint32_t lastError_ = 0;
  std::string lastCall_;
  std::string loadBuffer_;  // the file's text as last read, kept to spare its allocation
#ifndef ZAN_CONFIG_INSTALLER
  // "ZANCONFIG", made when the first failure is logged: reads, which most
  // objects only do, stay clear of the trace filter's registry lookup.
  std::unique_ptr<CTrace> trace_;
#endif
};
