#include "plat/module.h"
#include "module_hooks.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "plat/filename.h"
#include "plat/types.h"
#include "plat/winconst.h"

namespace plat {
namespace {

thread_local std::string t_lastError;

// The folders searched for a bare module name before the system's own
// search, as Windows looks in the program's folder first: the running
// program's folder, then the folder this layer is installed in (the
// install folder).
std::string programFolder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? folderOf(std::string(buf, static_cast<std::size_t>(n))) : std::string();
}

std::string layerFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&layerFolder), &info) && info.dli_fname)
    return folderOf(info.dli_fname);
  return {};
}

std::mutex g_systemFolderMutex;
std::string g_systemFolder;  // guarded by g_systemFolderMutex; empty: the default

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equalsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

std::string codeFileProblem(const std::string& file) {
  if (file.empty() || file[0] != '/') return "\"" + file + "\" is not an absolute path";
  // Links are followed to what they lead to: that is what gets loaded.
  char real[4096];
  if (::realpath(file.c_str(), real) == nullptr) return "\"" + file + "\" cannot be resolved";
  const std::string resolved = real;
  std::string path = resolved;
  for (;;) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "\"" + path + "\" cannot be examined";
    const bool self = path == resolved;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
      return "\"" + path + "\" belongs to user " + std::to_string(st.st_uid) + ", neither to this user nor to root";
    }
    const bool sticky = !self && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) {
      return "\"" + path + "\" can be written by other users";
    }
    if (path == "/") return {};
    auto slash = path.rfind('/');
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
}

void setSystemModuleFolder(std::string_view folder) {
  std::lock_guard lock(g_systemFolderMutex);
  g_systemFolder = folder;
}

std::string systemModuleFolder() {
  {
    std::lock_guard lock(g_systemFolderMutex);
    if (!g_systemFolder.empty()) return g_systemFolder;
  }
  const std::string layer = layerFolder();
  return layer.empty() ? std::string() : layer + "/system";
}

std::string moduleFileName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  if (endsWithNoCase(out, ".dll")) out.replace(out.size() - 4, 4, ".so");
  if (endsWithNoCase(out, ".vxd")) {
    // Virtual devices are named in upper case ("ZANIOCTL"); their files
    // here are in lower case, as every other module's.
    out.replace(out.size() - 4, 4, ".so");
    for (std::size_t i = out.rfind('/') == std::string::npos ? 0 : out.rfind('/') + 1; i < out.size(); ++i)
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

HMODULE loadLibrary(std::string_view name, std::uint32_t* error) {
  std::string file = moduleFileName(name);
  bool hasFolder = file.find('/') != std::string::npos;
  if (hasFolder && file[0] != '/') {
    // A relative folder would load code from wherever the process happens
    // to run.
    t_lastError = "not loaded: \"" + file + "\" is not an absolute path";
    if (error) *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  if (file.empty() || (hasFolder && ::access(file.c_str(), F_OK) != 0)) {
    t_lastError = file + ": no such module";
    if (error) *error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  if (hasFolder) {
    std::string problem = codeFileProblem(file);
    if (!problem.empty()) {
      t_lastError = "not loaded: " + problem;
      if (error) *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
  }
  void* h = nullptr;
  if (!hasFolder) {
    for (const std::string& folder : {programFolder(), layerFolder(), systemModuleFolder()}) {
      std::string candidate = folder + "/" + file;
      if (!folder.empty() && ::access(candidate.c_str(), F_OK) == 0) {
        file = candidate;
        hasFolder = true;
        break;
      }
    }
  }
  h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    t_lastError = why ? why : file;
    // A bare name that the search did not find is missing; a file that is
    // there but did not load is no usable module.
    if (error) *error = hasFolder ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  if (error) *error = ERROR_SUCCESS;
  return static_cast<HMODULE>(h);
}

void* getProcAddress(HMODULE module, const char* name) {
  if (!module || !name) return nullptr;
  ::dlerror();
  return ::dlsym(module, name);
}

namespace {

constexpr std::size_t kMaxModuleFreeHooks = 4;
std::array<std::atomic<detail::ModuleFreeHook>, kMaxModuleFreeHooks> g_freeHooks{};

}  // namespace

namespace detail {

void addModuleFreeHook(ModuleFreeHook hook) {
  for (auto& slot : g_freeHooks) {
    ModuleFreeHook expected = nullptr;
    if (slot.compare_exchange_strong(expected, hook) || expected == hook) return;
  }
  std::abort();  // more hooks than the layer has parts: a build mistake
}

}  // namespace detail

bool freeLibrary(HMODULE module) {
  if (module) {
    for (auto& slot : g_freeHooks) {
      if (detail::ModuleFreeHook hook = slot.load()) hook(module);
    }
  }
  return module && ::dlclose(module) == 0;
}

std::string lastModuleError() {
  return t_lastError;
}

}  // namespace plat
