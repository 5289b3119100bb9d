#pragma once
// The runtime folder: where the named objects shared between processes live.
// Nothing in it may be reachable by another user, so the folder is ours and
// 0700, and every object file in it must be ours too.
#include <cstdint>
#include <string>
#include <string_view>

#include "plat/errors.h"
#include "plat/types.h"

namespace plat {

// The folder's location, first match wins: the path set here (tests set it),
// the environment variable ZAN_RUNTIME_DIR (so the programs a test starts
// share the test's folder), $XDG_RUNTIME_DIR/zandor, /tmp/zandor-<uid>.
// A relative ZAN_RUNTIME_DIR is returned as it is, and refused by
// ensureRuntimeDir and runtimeDirProblem.
// An empty path returns to the default.
void setRuntimeDir(const std::string& path);
std::string runtimeDir();

// Creates the folder when missing (0700) and checks that it is a real folder
// owned by the effective user. Returns ERROR_SUCCESS or the reason it failed.
DWORD ensureRuntimeDir(std::string& path);

// The file name in the runtime folder for a named object of a kind ("shm",
// "mutex", ...). Object names are arbitrary text: anything but [A-Za-z0-9._-]
// is escaped, and very long names are shortened with a hash of the whole.
std::string runtimeObjectFileName(std::string_view kind, std::string_view name);

// Opens, creating when missing, a file of the runtime folder read-write with
// mode 0600. A file that is not a regular file, is not ours or is open to
// other users is refused. Returns the descriptor (close-on-exec) or -1 with
// error set.
int openRuntimeFile(const std::string& fileName, DWORD& error);

// Why the runtime folder cannot be used, as a sentence that names it and the
// cause (a link, not a folder, another user's, open to others, cannot be
// made); empty when it can be used.
std::string runtimeDirProblem();

// Where a named object lives. By default (an empty folder) in the runtime
// folder, private to this user. Objects that several users must share (those
// of a file that a group may write) live in a folder beside what they guard
// instead: each user's own runtime folder would give each of them an object
// of their own. Object files there are named prefix + the runtime folder's
// file name, are made 0660 with the group when one is shared (0600
// without), and are given to `owner` when root makes them. A file there is
// accepted when it is regular, out of reach of everyone else, and owned by
// us, by root, by `owner`, or by a member of the shared group.
struct ObjectPlace {
  std::string folder;  // absolute; empty for the runtime folder
  std::string prefix;
  bool shareWithGroup = false;
  std::uint32_t group = 0;
  std::uint32_t owner = 0;
};

// openRuntimeFile for a place; path receives the file's full path.
int openPlacedFile(const ObjectPlace& place, const std::string& fileName, std::string& path, DWORD& error);

}  // namespace plat
