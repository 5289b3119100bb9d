/*
 * Path helpers for a case-sensitive file system: finding an existing file whose last component
 * differs only in case, and taking a path's directory part.
 */
#include "plat/filename.h"

#include <dirent.h>
#include <sys/stat.h>

#include "plat/types.h"

namespace plat {

std::string resolveFileNoCase(const std::string& path) {
  struct stat st {};
  // A path that already exists is returned as given; with lstat, a dangling symbolic link counts
  // as existing.
  if (path.empty() || lstat(path.c_str(), &st) == 0) return path;
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return path;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return path;
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    // Of several case variants the bytewise smallest wins, so "FOO.txt" beats "foo.txt" whatever
    // the directory order.
    if (equalsNoCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  closedir(d);
  if (best.empty()) return path;
  return slash == std::string::npos ? best : path.substr(0, slash + 1) + best;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A path with no slash gives an empty string, and so does "/name", since the slash at 0 leaves
  // nothing before it.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace plat
