// The installed dial-up back-end and the texts of the error numbers.
#include "plat/ras.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "plat/winconst.h"

namespace plat {

namespace {

// The back-end ScopedRas installs. It is atomic so any thread can read it while a test swaps it.
std::atomic<RasBackend*> g_installed{nullptr};

// Guards g_phonebook, which stays empty until a test sets a path.
std::mutex g_pathLock;
std::string g_phonebook;

struct ErrorText {
  DWORD error;
  const char* text;
};

// rasErrorText searches this table linearly; a number missing from it gets the generic text.
constexpr ErrorText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed."},
    {ERROR_INVALID_HANDLE, "The connection handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {RAS_ERROR_INVALID_PORT_HANDLE, "The port handle is not valid."},
    {RAS_ERROR_BUFFER_TOO_SMALL, "The buffer is too small."},
    {RAS_ERROR_CANNOT_OPEN_PHONEBOOK, "The phonebook cannot be opened."},
    {RAS_ERROR_CANNOT_LOAD_PHONEBOOK, "The phonebook cannot be read."},
    {RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, "The phonebook has no such entry."},
    {RAS_ERROR_CORRUPT_PHONEBOOK, "The phonebook is damaged."},
    {RAS_ERROR_REMOTE_DISCONNECTION, "The remote end closed the connection."},
    {RAS_ERROR_HARDWARE_FAILURE, "The dial-up link could not be set up."},
    {RAS_ERROR_USER_DISCONNECTION, "The connection was hung up."},
    {RAS_ERROR_PORT_NOT_AVAILABLE, "The dial-up port is in use or not available."},
    {RAS_ERROR_REQUEST_TIMEOUT, "The request did not complete in time."},
    {RAS_ERROR_NO_CONNECTION, "The connection was lost."},
    {RAS_ERROR_LINE_BUSY, "The line is busy."},
    {RAS_ERROR_NO_ANSWER, "The remote end does not answer."},
    {RAS_ERROR_NO_CARRIER, "No carrier was detected."},
    {RAS_ERROR_NO_DIALTONE, "There is no dial tone."},
    {RAS_ERROR_AUTHENTICATION_FAILURE, "The user name or password was not accepted."},
};

}  // namespace

// exchange hands back whatever was installed before, so nested scopes restore correctly only when
// they are destroyed in reverse order of construction.
ScopedRas::ScopedRas(RasBackend& backend) : previous_(g_installed.exchange(&backend, std::memory_order_acq_rel)) {}
ScopedRas::~ScopedRas() { g_installed.store(previous_, std::memory_order_release); }

RasBackend* installedRas() { return g_installed.load(std::memory_order_acquire); }

void setRasPhonebookPath(std::string_view path) {
  std::lock_guard g(g_pathLock);
  g_phonebook = path;
}

std::string rasPhonebookPath() {
  {
    // The lock is held only while the override is read; the install folder lookup below runs
    // without it.
    std::lock_guard g(g_pathLock);
    if (!g_phonebook.empty()) return g_phonebook;
  }
  // The install folder is where this layer's library lives.
  Dl_info info{};
  // dladdr on this very function names the shared object that holds it. If that fails, the bare
  // file name is returned, which resolves against the working directory.
  if (::dladdr(reinterpret_cast<void*>(&rasPhonebookPath), &info) == 0 || !info.dli_fname) return kRasPhonebookFile;
  std::string self = info.dli_fname;
  const std::size_t slash = self.rfind('/');
  // For example, "/opt/app/lib/libplat.so" gives "/opt/app/lib/rasphone.pbk"; a name without a
  // slash gives "./rasphone.pbk".
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + kRasPhonebookFile;
}

std::string rasErrorText(DWORD error) {
  const char* text = "Unknown error.";
  // The loop does not stop at a match, so if a number appeared twice the later text would win.
  for (const ErrorText& t : kTexts) {
    if (t.error == error) text = t.text;
  }
  char buf[160];
  // For example, 678 gives "Error 678: The remote end does not answer."; longer output would be
  // cut to 159 characters.
  std::snprintf(buf, sizeof buf, "Error %u: %s", static_cast<unsigned>(error), text);
  return buf;
}

}  // namespace plat
