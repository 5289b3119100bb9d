#pragma once
// Modules loaded at run time. The system names its modules in their Windows
// form ("zantrace.dll", or a folder, a backslash and such a name); this is
// the one place where that maps to the shared object built for Linux:
// backslashes become slashes and a ".dll" ending (any case) becomes ".so".
// A name without a folder is looked for in the running program's folder,
// then in the install folder (where this layer's library lives), then in
// the system module folder, then on the system's library search path.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace plat {

struct ModuleTag;
// An open module; null when none. The handle keeps the module loaded until
// freeLibrary.
using HMODULE = ModuleTag*;

// The folder of the system's own modules (what Windows keeps in its system
// folder, such as "newdev.dll"): "system" in the install folder, or the
// folder set here. An empty path returns to the default.
void setSystemModuleFolder(std::string_view folder);
std::string systemModuleFolder();

// The file name a module name maps to.
std::string moduleFileName(std::string_view name);

// Why code may not be loaded from a file, as a sentence naming what is
// wrong; empty when it may. Code is loaded by absolute path only, and only
// when no other user can change it: the file and every folder above it must
// belong to this user or to root and be writable by no one else (a folder
// with the sticky bit, such as /tmp, only lets owners replace their
// entries, so it passes).
std::string codeFileProblem(const std::string& file);

// Loads (or adds a reference to) a module. Null on failure, with *error set
// to ERROR_MOD_NOT_FOUND when there is no such file, ERROR_BAD_EXE_FORMAT
// when it is no loadable module, and ERROR_ACCESS_DENIED when a name with a
// folder is relative or codeFileProblem refuses the file.
HMODULE loadLibrary(std::string_view name, std::uint32_t* error = nullptr);
// The address of an exported function or variable; null when missing.
void* getProcAddress(HMODULE module, const char* name);
// Drops one reference; the module unloads with its last one.
bool freeLibrary(HMODULE module);
// The loader's text for the last failure on this thread, for logs.
std::string lastModuleError();

// Owns one reference to a module.
class Module {
 public:
  Module() = default;
  explicit Module(std::string_view name, std::uint32_t* error = nullptr)
      : handle_(loadLibrary(name, error)) {}
  ~Module() { reset(); }
  Module(Module&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  Module& operator=(Module&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, nullptr);
    }
    return *this;
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  HMODULE get() const { return handle_; }
  HMODULE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (handle_) freeLibrary(std::exchange(handle_, nullptr));
  }
  template <class T>
  T symbol(const char* name) const {
    return reinterpret_cast<T>(getProcAddress(handle_, name));
  }

 private:
  HMODULE handle_ = nullptr;
};

}  // namespace plat
