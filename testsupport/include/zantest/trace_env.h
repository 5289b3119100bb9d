#pragma once
// A private registry and install folder for one test, with the trace
// library stand-in copied in, and the utility library's process state reset
// before and after so that each test loads the library afresh.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/registry.h"
#include "plat/winconst.h"
#include "zan/install.h"
#include "zan/libstate_reset.h"
#include "zan/trace.h"
#include "zantest/driver_keys.h"
#include "zantest/temp_dir.h"

namespace zantest {

enum class TraceLibrary { Complete, Incomplete, Missing };

// The folder a process's trace library is loaded from, for tests that keep
// the library's process state: the library is loaded once, from the install
// folder the process finds first. Removed when the process ends.
struct ProcessTraceHome {
  ProcessTraceHome() {
    char tmpl[] = "/tmp/zan_trace_home_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    path = tmpl;
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zantrace.so", path + "/zantrace.so");
  }
  ~ProcessTraceHome() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  ProcessTraceHome(const ProcessTraceHome&) = delete;
  ProcessTraceHome& operator=(const ProcessTraceHome&) = delete;
  std::string path;
};

inline const ProcessTraceHome& processTraceHome() {
  static ProcessTraceHome home;
  return home;
}

// The process's trace log from byte `from` on, read in one piece: a test
// marks where it began with processTraceLogSize() and reads only what came
// after, not a log that earlier tests may have made long.
inline std::string processTraceLog(std::uintmax_t from = 0) {
  std::ifstream in(processTraceHome().path + "/zantrace.log", std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff end = in.tellg();
  if (end <= static_cast<std::streamoff>(from)) return {};
  in.seekg(static_cast<std::streamoff>(from));
  std::string text(static_cast<std::size_t>(end - static_cast<std::streamoff>(from)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

inline std::uintmax_t processTraceLogSize() {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(processTraceHome().path + "/zantrace.log", ec);
  return ec ? 0 : size;
}

class TraceEnv {
 public:
  explicit TraceEnv(TraceLibrary library = TraceLibrary::Complete, bool withInstallPath = true) {
    zan::detail::resetLibraryStateForTest();
    plat::setRegistryRoot(dir_ / "registry");
    std::filesystem::create_directory(install());
    installLibrary(library);
    if (withInstallPath) {
      setInstallPath(install());
      addDriverKeys();
    }
  }
  ~TraceEnv() {
    zan::detail::resetLibraryStateForTest();
    plat::setRegistryRoot("");
  }

  std::string install() const { return dir_ / "install"; }
  std::string logPath() const { return install() + "/zantrace.log"; }
  const TempDir& dir() const { return dir_; }

  void installLibrary(TraceLibrary library) {
    std::string target = install() + "/zantrace.so";
    std::filesystem::remove(target);
    if (library == TraceLibrary::Complete)
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zantrace.so", target);
    else if (library == TraceLibrary::Incomplete)
      std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/modules/zantrace_incomplete.so", target);
  }

  static plat::RegKey productKey() {
    plat::RegKey key;
    plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key);
    return key;
  }
  static void setInstallPath(const std::string& path) { productKey().setString("InstallPath", path); }
  static void setComponents(const char* list) {
    plat::RegKey key;
    if (!list) {
      productKey().deleteTree("Trace");
      return;
    }
    plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY "\\Trace", key);
    key.setString("Components", list);
  }
  // Sets the loaded library's level, as the trace controller does.
  static void setLevel(int level) {
    auto* p = static_cast<int*>(plat::getProcAddress(GetTraceDLLHandle(), "tracelevel"));
    if (p) __atomic_store_n(p, level, __ATOMIC_RELAXED);
  }

  std::string log() const { return readFile(logPath()); }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  // How often text appears in the log.
  int count(const std::string& text) const {
    const std::string all = log();
    int n = 0;
    for (std::size_t at = all.find(text); !text.empty() && at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }

 private:
  TempDir dir_;
};

}  // namespace zantest
