#pragma once
// File names that the system's texts spell in several cases ("ZANDOR.INI",
// "zandor.ini") must all reach one file on this case-sensitive file system.
#include <string>

namespace plat {

// The path with its last component replaced by the entry of its folder that
// equals it without regard to ASCII case. The path as given when it exists
// as spelled or when no entry matches; when several entries match, the first
// in byte order, so every caller picks the same one.
std::string resolveFileNoCase(const std::string& path);

// The folder part of a path: everything before its last '/'; empty when it
// has none.
std::string folderOf(const std::string& path);

}  // namespace plat
