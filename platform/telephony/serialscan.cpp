// The machine's serial devices, for the serial telephony provider's lines.
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plat/serialtapi.h"
#include "plat/telephonylines.h"

namespace plat {

namespace {

// Names of the folder's entries, sorted, without those starting with a dot (so "." and ".." too);
// empty when the folder cannot be opened.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The number after prefix when the name is prefix and digits only.
bool numbered(const std::string& name, const std::string& prefix, unsigned long& n) {
  // The name must be longer than the prefix, so "ttyS" alone fails while "ttyS12" with prefix
  // "ttyS" yields 12.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string digits = name.substr(prefix.size());
  // At most six digits, so strtoul cannot overflow.
  if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  n = std::strtoul(digits.c_str(), nullptr, 10);
  return true;
}

// The file a path finally names; empty when it names nothing.
std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  // realpath follows every link; a path naming nothing gives empty.
  if (!::realpath(path.c_str(), buf)) return {};
  return buf;
}

bool notAFolder(const std::string& path) {
  struct stat st{};
  // A path that stat cannot reach counts as neither, so this returns false for it.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A ttyS port exists on every machine whether or not a UART answers; only
// one with a UART is a device to dial on.
bool hasUart(const SerialTelephony::ScanRoots& roots, const std::string& name) {
  // sysfs reports the port type; a nonzero type means a UART. Without that file the device is
  // opened non-blocking, without becoming the controlling terminal, and asked with TIOCGSERIAL.
  std::ifstream type(roots.sys + "/class/tty/" + name + "/type");
  long value = 0;
  if (type >> value) return value != 0;
  const int fd = ::open((roots.dev + "/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  const bool uart = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return uart;
}

}  // namespace

std::vector<SerialTelephony::Entry> SerialTelephony::scanDevices(const ScanRoots& roots) {
  std::vector<Entry> out;
  std::set<std::string> seen;  // resolved device files
  const std::string byId = roots.dev + "/serial/by-id";
  // Links under serial/by-id come first and keep the link's name; a device they reach is not
  // listed again under its tty name.
  for (const std::string& link : entriesOf(byId)) {
    const std::string path = byId + "/" + link;
    const std::string target = resolved(path);
    // A link whose target is missing or a folder is skipped, as is a second link to the same
    // device.
    if (target.empty() || !notAFolder(target) || !seen.insert(target).second) continue;
    out.push_back(Entry{link, path});
  }
  const std::vector<std::string> devices = entriesOf(roots.dev);
  for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
    std::vector<std::pair<unsigned long, std::string>> found;
    for (const std::string& name : devices) {
      unsigned long n = 0;
      if (numbered(name, prefix, n)) found.emplace_back(n, name);
    }
    // Pairs sort by number, so ttyS2 comes before ttyS10, which plain name order would reverse.
    std::sort(found.begin(), found.end());
    for (const auto& [n, name] : found) {
      const std::string path = roots.dev + "/" + name;
      if (!notAFolder(path)) continue;
      // Only ttyS ports need the UART check; USB and ACM nodes exist only with hardware behind
      // them.
      if (std::string(prefix) == "ttyS" && !hasUart(roots, name)) continue;
      const std::string target = resolved(path);
      if (target.empty() || !seen.insert(target).second) continue;
      out.push_back(Entry{name, path});
    }
  }
  return out;
}

std::vector<SerialTelephony::Entry> SerialTelephony::withScanned(std::vector<Entry> named, const ScanRoots& roots) {
  std::set<std::string> names;
  std::set<std::string> devices;
  for (const Entry& e : named) {
    names.insert(e.name);
    const std::string target = resolved(e.path);
    // A named path that resolves to nothing is compared as written.
    devices.insert(target.empty() ? e.path : target);
  }
  for (Entry& e : scanDevices(roots)) {
    // A scanned device is dropped when a named line has its name or reaches the same resolved
    // device.
    if (names.count(e.name) || devices.count(resolved(e.path))) continue;
    names.insert(e.name);
    named.push_back(std::move(e));
  }
  return named;
}

std::vector<SerialTelephony::Entry> telephonyLines(const std::string& settingsPath,
                                                   const SerialTelephony::ScanRoots& roots) {
  std::vector<SerialTelephony::Entry> named;
  // A missing or unreadable settings file leaves no named lines, and the scanned devices are still
  // offered.
  if (std::ifstream f(settingsPath); f) {
    std::ostringstream text;
    text << f.rdbuf();
    named = SerialTelephony::parse(text.str());
  }
  return SerialTelephony::withScanned(std::move(named), roots);
}

}  // namespace plat
