#pragma once
// The runtime folder: where the named objects shared between processes live.
// Nothing in it may be reachable by another user, so the folder is ours and
// 0700, and every object file in it must be ours too.
#include <string>
#include <string_view>

#include "plat/errors.h"
#include "plat/types.h"

namespace plat {

// The folder's location, first match wins: the path set here (tests set it),
// the environment variable ZAN_RUNTIME_DIR (so the programs a test starts
// share the test's folder), $XDG_RUNTIME_DIR/zandor, /tmp/zandor-<uid>.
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

}  // namespace plat
