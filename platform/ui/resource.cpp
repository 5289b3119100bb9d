/*
 * Gives each module's resource script, parsed once and cached by module handle, and reads its
 * strings. moduleResources finds the script text and its size through two symbols of the module
 * and parses it under one lock; forgetModuleResources, registered as a module-free hook, drops the
 * module's entry. LoadString copies a string into a caller's buffer without splitting a UTF-8
 * sequence.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "plat/resource.h"
#include "module_hooks.h"

namespace plat {

namespace {

struct Cached {
  const char* script = nullptr;
  std::shared_ptr<const ResourceScript> parsed;
};

std::mutex g_resourceLock;
std::unordered_map<HMODULE, Cached> g_cache;

// A module's parsed resources go with it.
void forgetModuleResources(HMODULE module) {
  // Declared before the guard, so the parsed script is released only after the lock is.
  std::shared_ptr<const ResourceScript> old;
  std::lock_guard<std::mutex> g(g_resourceLock);
  if (auto it = g_cache.find(module); it != g_cache.end()) {
    old = std::move(it->second.parsed);
    g_cache.erase(it);
  }
}

const bool g_freeHookAdded = (detail::addModuleFreeHook(forgetModuleResources), true);

}  // namespace

std::shared_ptr<const ResourceScript> moduleResources(HMODULE module) {
  if (module == nullptr) return nullptr;
  const auto* script = static_cast<const char*>(getProcAddress(module, kResourceScriptSymbol));
  const auto* size = static_cast<const std::uint32_t*>(getProcAddress(module, kResourceScriptSizeSymbol));
  if (script == nullptr || size == nullptr) return nullptr;
  std::lock_guard<std::mutex> g(g_resourceLock);
  Cached& c = g_cache[module];
  // The script's address tells a module loaded afresh under an old handle.
  if (c.script != script || !c.parsed) {
    auto parsed = parseResourceScript(std::string_view(script, *size));
    c.script = script;
    // A failed parse caches null, so each later call tries the parse again.
    c.parsed = parsed ? std::make_shared<const ResourceScript>(std::move(*parsed)) : nullptr;
  }
  return c.parsed;
}

std::optional<std::string> loadString(HMODULE module, std::uint32_t id) {
  const auto res = moduleResources(module);
  if (!res) return std::nullopt;
  const auto it = res->strings.find(id);
  if (it == res->strings.end()) return std::nullopt;
  return it->second;
}

int LoadString(HMODULE module, std::uint32_t id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const auto text = loadString(module, id);
  if (!text) return 0;
  // Example: size 4 and the text "ab" plus a two-byte character gives n 3, which is a continuation
  // byte; n backs up to 2, and "ab" is copied.
  std::size_t n = std::min(text->size(), static_cast<std::size_t>(size - 1));
  // Never end inside a character.
  if (n < text->size()) {
    while (n > 0 && (static_cast<unsigned char>((*text)[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text->data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace plat
