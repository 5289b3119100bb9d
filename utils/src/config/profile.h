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
// A change is written into the image beside the current text, never over
// it, and then made current by one store of the header's state word, so a
// process killed in the middle of a change leaves the image as it was
// before that change, with every earlier change of the living still in it.
// The image file takes disk space only as its texts need it, each part
// before it is written, so a full disk or a file-size limit is an error and
// never a signal.
//
// Where a process that may write the file cannot share the image (it may
// not write the file's folder), images of the file live apart. Every
// process then writes each change through to the file within its call and
// checks the file against its image at the start of each call, under the
// lock that every writer of the file takes (ProfileFileLock).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/runtimedir.h"
#include "plat/sharedmem.h"

class CTrace;

struct ProfileImageHeader {
  // The current text, replaced by a single store: its length (bits 0-20),
  // the page it starts at (bits 21-31, see ProfileImage), the change counter
  // (bits 32-55), and whether the file on disk is behind it (bit 57).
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
// The largest text. A list of a thousand connections takes a few hundred
// kilobytes.
constexpr std::uint32_t kCapacity = 1u << 20;
// A text starts at kTextOffset + page * kPage. A change is written where it
// does not touch the current text: at page 0 when it fits before the
// current one, else on the first page after it. So a text never ends past
// three capacities, and the image's file grows only as far as its texts
// have reached (twice the text, as a rule).
constexpr std::size_t kPage = 4096;
constexpr std::size_t kSize = kTextOffset + 3 * std::size_t{kCapacity} + 2 * kPage;
constexpr std::uint32_t kLengthMask = (1u << 21) - 1;
constexpr std::uint32_t kPageMask = (1u << 11) - 1;
constexpr std::uint32_t kChangeMask = 0xFFFFFF;
}  // namespace ProfileImage

static_assert(sizeof(ProfileImageHeader) == ProfileImage::kTextOffset);
static_assert(ProfileImage::kCapacity <= ProfileImage::kLengthMask);
static_assert((ProfileImage::kSize - ProfileImage::kTextOffset) / ProfileImage::kPage <= ProfileImage::kPageMask);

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

// The lock that every writer of the file takes around each call: an
// open-file-description lock of ".<name>.lock" beside the file. The lock
// file has the file's owner and group and grants read and write to exactly
// the classes that may write the file, so a process that may only read the
// file cannot open it, and cannot hold up a writer. It stays when the store
// is closed. A writer that may write the folder makes it when it is
// missing; one that may not goes without it (and its changes are refused
// where they need it).
//
// A wait for the lock ends at its deadline. While a taker waits it holds
// the gate (a second byte): a holder that lets the lock go and wants it
// back passes the gate behind the one waiting, so no writer is passed over
// round after round. One object is one holder: take and drop pair up,
// nested takes are counted.
class ProfileFileLock {
 public:
  explicit ProfileFileLock(std::string path);  // the configuration file's canonical path
  ~ProfileFileLock();
  ProfileFileLock(const ProfileFileLock&) = delete;
  ProfileFileLock& operator=(const ProfileFileLock&) = delete;

  enum class Taken {
    kLocked,
    kNotAWriter,  // this process may not write the file: it takes no lock
    kNoLockFile,  // a writer that cannot open or make the lock file (why says)
    kTimedOut,
  };
  Taken take(std::chrono::steady_clock::time_point deadline);
  Taken take();  // with the store's bound on a wait
  void drop();
  bool held() const { return locked_; }
  // The open lock file while it is held; the write-back keeps its journal there.
  int fd() const { return locked_ ? fd_ : -1; }
  const std::string& path() const { return path_; }
  const std::string& lockPath() const { return lockPath_; }
  // Why the last take did not lock, as the end of a sentence.
  const std::string& why() const { return why_; }

 private:
  Taken lockHeld(std::chrono::steady_clock::time_point deadline);
  std::string path_;
  std::string lockPath_;
  std::string why_;
  int fd_ = -1;
  int depth_ = 0;
  bool locked_ = false;
  Taken last_ = Taken::kNotAWriter;
};

// How long a call waits for the store's lock and mutex before it gives up
// and says so.
std::chrono::milliseconds profileLockWait();

// The mode of the lock file for a configuration file of this mode: read and
// write for each class that may write the file, nothing for the others.
std::uint32_t profileLockMode(std::uint32_t fileMode);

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
  // With noRoom (why there is no room for the shared image): a copy of this
  // object's own, only read.
  bool Open(const ProfileHome& home, const char* noRoom = nullptr);
  // writeBack false: the caller does not hold the store's lock, so the file
  // is left for another holder to write.
  void Close(bool writeBack = true);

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

  // The writers' lock its user holds around each call; a change that must
  // reach the file at once is refused without it.
  void UseLock(ProfileFileLock* lock) { lock_ = lock; }

  bool IsOpen() const { return header_ != nullptr; }
  // How many lines of the model could not be read (ProfileEntry::kept); the
  // first `most` of them, shortened and with their unprintable bytes shown
  // as '?', are added to *shown.
  std::size_t UnreadableLines(std::vector<std::string>* shown = nullptr, std::size_t most = 0);
  // The engine's own view, for tests and the store.
  const std::vector<ProfileSection>& Sections() const { return sections_; }
  const std::string& Path() const { return path_; }
  // The last failure logged: the error number and the call's name.
  std::uint32_t LastError() const { return lastError_; }
  const std::string& LastFailedCall() const { return lastCall_; }

 private:
  bool attach(const ProfileHome& home);
  bool attachMemory(const std::string& why);
  void detach();
  bool loadFile();
  bool readFile(std::string& text);
  bool installText(const std::string& text);
  bool followFile();
  bool reserveText(unsigned page, std::size_t bytes);
  unsigned placeFor(std::size_t bytes) const;
  void clearStaleWriteBack();
  bool sync();
  void parse();
  bool regenerate();
  bool writeBack();
  bool rewriteJournaled(const char* data, std::size_t n, int& error);
  bool restoreFromJournal();
  void logFailure(std::uint32_t error, const char* call, const std::string& why);
  void publish(std::uint32_t length, std::uint32_t change, unsigned page, bool dirty);
  std::uint64_t state() const;
  std::uint32_t length() const;
  unsigned page() const;
  bool dirty() const;
  ProfileSection* findSection(std::u16string_view name);
  std::uint32_t changeCounter() const;
  char* text() const;
  char* textAt(unsigned page) const;

  std::string path_;
  std::vector<ProfileSection> sections_;
  bool writable_;
  std::unique_ptr<plat::SharedMemory> image_;
  // The copy in this process's memory, when there is no room for the shared
  // image; only read. memoryWhy_ says why there is no room.
  void* memoryImage_ = nullptr;
  std::string memoryWhy_;
  ProfileImageHeader* header_ = nullptr;
  // The change counter of the image the model was parsed from, or an
  // impossible value when the model must be parsed again.
  std::uint32_t modelChange_ = 0;
  // The image lives in this process's runtime folder, not beside the file.
  bool privateImage_ = false;
  // Some writer of the file cannot share this image: changes go to the file
  // at once, and the file is compared with the image at each call.
  bool writeThrough_ = false;
  ProfileFileLock* lock_ = nullptr;
  std::uint32_t lastError_ = 0;
  std::string lastCall_;
  std::string loadBuffer_;  // the file's text as last read, kept to spare its allocation
#ifndef ZAN_CONFIG_INSTALLER
  // "ZANCONFIG", made when the first failure is logged: reads, which most
  // objects only do, stay clear of the trace filter's registry lookup.
  std::unique_ptr<CTrace> trace_;
#endif
};
