#include "plat/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plat/errors.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/winconst.h"

namespace plat {

namespace {

constexpr const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

std::string home() {
  const char* h = std::getenv("HOME");
  return h != nullptr && h[0] == '/' ? h : "";
}

std::string xdgHome(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v != nullptr && v[0] == '/') return v;
  const std::string h = home();
  return h.empty() ? "" : h + "/" + fallback;
}

// XDG_DESKTOP_DIR from user-dirs.dirs ("$HOME/..." or an absolute path).
std::string xdgDesktop() {
  const std::string config = xdgHome("XDG_CONFIG_HOME", ".config");
  const std::string h = home();
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("XDG_DESKTOP_DIR=\"") || line.size() < 18 || line.back() != '"') continue;
      std::string value = line.substr(17, line.size() - 18);
      if (value.starts_with("$HOME")) {
        if (h.empty()) break;
        value = h + value.substr(5);
      }
      if (value.starts_with("/")) return value;
    }
  }
  return h.empty() ? "" : h + "/Desktop";
}

bool endsWithNoCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char t, char c) { return std::tolower(static_cast<unsigned char>(c)) == t; });
}

// A string value of a desktop entry.
std::string entryValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of Exec: quoted, with the characters that quoting leaves
// special escaped, and '%' doubled so it is no field code.
std::string execArgument(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string shellFolder(std::string_view name) {
  RegKey key;
  std::string value;
  if (RegKey::open(RegHive::CurrentUser, kShellFoldersKey, key) == ERROR_SUCCESS &&
      key.getString(name, value) == ERROR_SUCCESS && !value.empty()) {
    return value;
  }
  if (name == "Desktop") return xdgDesktop();
  if (name == "Start Menu") {
    const std::string data = xdgHome("XDG_DATA_HOME", ".local/share");
    return data.empty() ? "" : data + "/applications";
  }
  return {};
}

std::string shellLinkFileName(std::string_view linkPath) {
  std::string out(linkPath);
  std::replace(out.begin(), out.end(), '\\', '/');
  if (endsWithNoCase(out, ".lnk")) out.resize(out.size() - 4);
  return out + ".desktop";
}

std::uint32_t createShellLink(std::string_view linkPath, const ShellLink& link) {
  const std::filesystem::path file = shellLinkFileName(linkPath);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return ERROR_PATH_NOT_FOUND;
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + entryValue(link.name) + "\n";
  // The value is escaped as a string first; the reader unescapes that
  // before it splits Exec into quoted arguments.
  text += "Exec=" + entryValue(execArgument(programFileName(link.target)) + " " + execArgument(link.argument)) + "\n";
  std::string dir = link.workingDir;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  text += "Path=" + entryValue(dir) + "\n";
  // Written aside and renamed: a reader never sees half a link, and a link
  // planted where ours goes is replaced, not followed. Executable by its
  // owner, as a desktop's own launchers are, or the desktop does not trust
  // it; never writable by others.
  const std::string temp = file.string() + ".tmp";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return win32ErrorFromErrno(errno);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return win32ErrorFromErrno(written ? e : EIO);
  }
  return ERROR_SUCCESS;
}

bool deleteShellLink(std::string_view linkPath) { return ::unlink(shellLinkFileName(linkPath).c_str()) == 0; }

void notifyFolderChanged(std::string_view) {}

}  // namespace plat
