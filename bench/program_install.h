#pragma once
// A private install folder for benchmarks that run the core as a program:
// a copy of the build's install folder, with its registry and runtime
// folder beside it, which this process's environment names so that every
// program started from here finds them.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// dir/install, dir/registry (naming dir/install as the product's folder)
// and dir/run; false when the install folder could not be copied.
inline bool makeProgramInstall(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy(ZAN_INSTALL_DIR, dir + "/install", fs::copy_options::recursive, ec);
  if (ec) return false;
  fs::create_directories(dir + "/registry");
  fs::create_directories(dir + "/run");
  fs::permissions(dir + "/registry", fs::perms::owner_all, ec);
  fs::permissions(dir + "/run", fs::perms::owner_all, ec);
  std::ofstream(dir + "/registry/HKLM.hive") << "[SOFTWARE\\Vrk\\Telvane]\nInstallPath=sz:" << dir << "/install\n";
  fs::permissions(dir + "/registry/HKLM.hive", fs::perms::owner_read | fs::perms::owner_write, ec);
  ::setenv("ZAN_REGISTRY_ROOT", (dir + "/registry").c_str(), 1);
  ::setenv("ZAN_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  return true;
}
