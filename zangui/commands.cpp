/*
 * Binds the manager's hooks to the real calls and keeps programs started without a kept handle
 * from lingering as zombies. StartProgram hands such a program to one process-wide Reaper, whose
 * thread polls each program's pidfd and an eventfd until the program ends. The file also builds
 * the flat name list the properties library reads. It loads that library only by its
 * install-folder path, and reads and writes the ServiceConnection key of the product section.
 */
#include "commands.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "plat/module.h"
#include "zan/install.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace zangui {

namespace {

// Logged when the properties library cannot be loaded.
constexpr std::uint32_t kLogLoadFailed = 0x80020003;

// hooks() copies this once at first use and resetHooks copies it again, so all of a test's
// replacements are undone at once.
Hooks realHooks() {
  Hooks h;
  h.properties = RunPropertiesLibrary;
  h.startProgram = StartProgram;
  h.api.openApi = eOpenApi;
  h.api.closeApi = eCloseApi;
  h.api.getConnectionInfo = eGetConnectionInfo;
  h.api.logoff = eLogoff;
  h.api.freeEventMemory = eFreeEventMemory;
  return h;
}

// Collects the programs handed to it as each ends. One thread, started with
// the first program, waits on their process descriptors and a wake-up
// descriptor; it ends with the reaper, leaving programs still running to
// the platform's own orphan list.
//
// Threads: adopt from any thread; the programs are touched under mutex_ only.
class Reaper {
 public:
  // A failed eventfd leaves wake_ negative; the thread then polls with a timeout instead of
  // waiting to be woken.
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  // stopping_ is set under the lock before the wake, so the thread returns on its next pass. The
  // join comes before any descriptor is closed, so none is closed under a running poll.
  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    for (Child& c : children_)
      if (c.pidfd >= 0) ::close(c.pidfd);
    if (wake_ >= 0) ::close(wake_);
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  void adopt(plat::Process process) {
    if (!process.isOpen()) return;
    // pidfd stays -1 when the headers lack pidfd_open or the call fails; such a program is looked
    // at again on each 200 ms poll timeout.
    Child child{-1, std::move(process)};
#ifdef SYS_pidfd_open
    child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.process.pid(), 0));
#endif
    std::lock_guard lock(mutex_);
    children_.push_back(std::move(child));
    // The thread starts with the first adopted program and runs until the destructor.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    // Wakes the thread so that it rebuilds its poll set with the new descriptor.
    wake();
  }

 private:
  struct Child {
    int pidfd;
    plat::Process process;
  };

  void wake() {
    const std::uint64_t one = 1;
    if (wake_ < 0) return;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      bool blind = wake_ < 0;  // a program without a descriptor is looked at again soon
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // Ended programs are removed and their pidfds closed before the poll set is built, so each
        // pass polls only programs still running.
        std::erase_if(children_, [](Child& c) {
          if (c.process.wait(0) != plat::WAIT_OBJECT_0) return false;
          if (c.pidfd >= 0) ::close(c.pidfd);
          return true;
        });
        for (const Child& c : children_) {
          if (c.pidfd >= 0)
            fds.push_back(pollfd{c.pidfd, POLLIN, 0});
          else
            blind = true;
        }
      }
      // With every program holding a pidfd the wait has no timeout. Any ready descriptor only ends
      // the wait, and the next pass checks all programs again.
      const int ready = ::poll(fds.data(), fds.size(), blind ? 200 : -1);
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        // Drains the eventfd counter so that the next poll does not return at once.
        [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
      }
    }
  }

  const int wake_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<Child> children_;
  std::thread thread_;
};

// A function-local static: it is made at the first adoption and destroyed at exit, and its
// destructor joins the thread.
Reaper& reaper() {
  static Reaper r;
  return r;
}

}  // namespace

std::uint32_t StartProgram(const std::vector<std::string>& argv, plat::Process* process) {
  // A caller that keeps the handle also collects the program itself.
  if (process) return RunProgram(argv, process);
  plat::Process started;
  const std::uint32_t rc = RunProgram(argv, &started);
  // Only a program that started is adopted; RunProgram's code is returned either way.
  if (rc == 0) reaper().adopt(std::move(started));
  return rc;
}

// storage_ is laid out as a ConnectionNameList: the count in the first words, then one pointer per
// name. Where names begins at the second word, head is 1, and three names take four words.
ConnectionNames::ConnectionNames(std::vector<std::string> names) : names_(std::move(names)) {
  static_assert(offsetof(ConnectionNameList, names) % sizeof(std::uintptr_t) == 0);
  constexpr std::size_t head = offsetof(ConnectionNameList, names) / sizeof(std::uintptr_t);
  // At least one pointer slot, matching the one-element array, so list() refers to real storage
  // even with no names.
  storage_.assign(head + std::max<std::size_t>(names_.size(), 1), 0);
  const auto count = static_cast<std::uint32_t>(names_.size());
  // Writes the 32-bit count into the first word's bytes; the rest of the storage stays zero.
  std::memcpy(storage_.data(), &count, sizeof count);
  for (std::size_t i = 0; i < names_.size(); ++i)
    storage_[head + i] = reinterpret_cast<std::uintptr_t>(names_[i].c_str());
}

Hooks& hooks() {
  static Hooks h = realHooks();
  return h;
}

void resetHooks() { hooks() = realHooks(); }

// Returns empty when the install path cannot be had, which RunPropertiesLibrary takes as no
// library.
std::string InstallFilePath(const std::string& name) {
  char path[1024] = {};
  if (!GetInstallPath(path, sizeof path)) return {};
  std::string out(path);
  // Adds a backslash unless the path already ends in either separator.
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
  return out + name;
}

int RunPropertiesLibrary(plat::HWND frame, ConnectionPropertiesBlock& block, const ConnectionNameList& others) {
  const std::string path = InstallFilePath(kPropertiesLibrary);
  std::uint32_t error = 0;
  // Only the install folder's library: a bare name would be searched for
  // in other folders too.
  plat::Module library;
  // On a failed load, error receives the code that is logged below; an empty path leaves it 0.
  if (!path.empty()) library = plat::Module(path, &error);
  const auto entry = library ? library.symbol<DoConnectionPropertiesFn>(kPropertiesEntry) : nullptr;
  if (entry == nullptr) {
    CTrace trace("CZanguiView");
    trace.LogErrorMsg(kLogLoadFailed, ZAN_LOCATION, "%d%s", static_cast<int>(error), "LoadLibrary()");
    return PROPERTIES_NO_LIBRARY;
  }
  return entry(frame, &block, &others);
}

std::optional<std::string> ReadServiceConnection() {
  ZANConfig config;
  config.SetSection("ZANDOR");
  char buffer[64] = {};
  std::uint32_t size = sizeof buffer;
  if (config.GetString(u"ServiceConnection", buffer, size) != ZANCFG_OK) return std::nullopt;
  // Forces a terminator in case the store filled the whole field.
  buffer[sizeof buffer - 1] = '\0';
  return std::string(buffer);
}

void WriteServiceConnection(const std::string& name) {
  ZANConfig config;
  config.SetSection("ZANDOR");
  config.SetString(u"ServiceConnection", name.c_str());
}

// Only ASCII letters fold; other bytes compare as they are, and names of different lengths never
// match.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace zangui
