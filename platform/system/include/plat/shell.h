#pragma once
// The user's shell: its folders and the links in them. A link is named in
// its Windows form ("folder\name.lnk"); this is the one place where that
// maps to a freedesktop desktop entry ("folder/name.desktop").
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// A shell folder of the user by its name ("Desktop", "Start Menu"): the
// value of that name under HKCU's "Shell Folders" key of the registry
// stand-in when set, else the XDG user folder (the desktop folder of
// user-dirs.dirs or ~/Desktop; the applications folder of XDG_DATA_HOME).
// Empty when unknown.
std::string shellFolder(std::string_view name);

// The desktop entry file a link name maps to.
std::string shellLinkFileName(std::string_view linkPath);

struct ShellLink {
  std::string target;      // the program, Windows or Linux form
  std::string workingDir;  // its folder
  std::string argument;    // one argument, passed as it is (never split)
  std::string name;        // what the desktop shows
};

// Writes the link (Type=Application; Exec with the program and the argument
// each quoted as one argument; Path; Name). Returns ERROR_SUCCESS or the
// Win32 error.
std::uint32_t createShellLink(std::string_view linkPath, const ShellLink& link);
// Removes the link; false when there was none.
bool deleteShellLink(std::string_view linkPath);

// The shell watches nothing here: telling it a folder changed does nothing.
void notifyFolderChanged(std::string_view folder);

}  // namespace plat
