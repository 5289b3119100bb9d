// Icons, bitmaps and image lists: handles to PNG files of a resource
// library, resolved beside the library.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "plat/gdi.h"
#include "ui_model.h"

namespace plat {

namespace {

// One table serves every image call. Images and lists both take their handles from the same
// counter, next, so a list and an image never share a number.
struct Images {
  std::mutex mu;
  // paths and byPath are kept as a pair, so each file path maps to exactly one handle and back.
  std::unordered_map<HIMAGE, std::string> paths;
  std::unordered_map<std::string, HIMAGE> byPath;
  std::unordered_map<HIMAGELIST, std::vector<HIMAGE>> lists;
  // Pictures added to a list from a bitmap, with their mask colour.
  std::unordered_map<HIMAGE, std::shared_ptr<const MaskedPicture>> pictures;
  // Starts at 1 so that 0 stays free as the failure value returned throughout this file.
  std::uint32_t next = 1;
};

Images& images() {
  // The table is never deleted, so no destructor runs at exit and late callers still find it.
  static Images* i = new Images;  // used until the process ends
  return *i;
}

// Finds the library's file by asking dladdr where its resource-script symbol lives. Returns an
// empty string when the symbol or the file name is missing.
std::string moduleFolder(HMODULE module) {
  void* sym = getProcAddress(module, kResourceScriptSymbol);
  Dl_info info{};
  if (!sym || dladdr(sym, &info) == 0 || !info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

// Looks up id in the module's icon or bitmap table. A relative path is taken from the library's
// folder and normalised, so "a/../b.png" and "b.png" end up with one handle.
HIMAGE load(HMODULE module, std::uint32_t id, bool icon) {
  const auto res = moduleResources(module);
  if (!res) return 0;
  const auto& table = icon ? res->icons : res->bitmaps;
  const auto it = table.find(id);
  if (it == table.end()) return 0;
  std::filesystem::path p(it->second);
  if (p.is_relative()) p = std::filesystem::path(moduleFolder(module)) / p;
  const std::string path = p.lexically_normal().string();
  Images& im = images();
  std::lock_guard<std::mutex> g(im.mu);
  // One handle per file: loading an image again is no leak.
  if (const auto f = im.byPath.find(path); f != im.byPath.end()) return f->second;
  const HIMAGE h = im.next++;
  im.paths[h] = path;
  im.byPath[path] = h;
  return h;
}

}  // namespace

HIMAGE loadIcon(HMODULE module, std::uint32_t id) { return load(module, id, true); }
HIMAGE loadBitmap(HMODULE module, std::uint32_t id) { return load(module, id, false); }

std::string imagePath(HIMAGE image) {
  Images& im = images();
  std::lock_guard<std::mutex> g(im.mu);
  const auto it = im.paths.find(image);
  return it == im.paths.end() ? std::string() : it->second;
}

// The sizes must be positive but are not stored; the call only opens an empty list entry.
HIMAGELIST imageListCreate(int cx, int cy) {
  if (cx <= 0 || cy <= 0) return 0;
  Images& im = images();
  std::lock_guard<std::mutex> g(im.mu);
  const HIMAGELIST h = im.next++;
  im.lists[h];
  return h;
}

int imageListAdd(HIMAGELIST list, HIMAGE image) {
  Images& im = images();
  std::lock_guard<std::mutex> g(im.mu);
  const auto it = im.lists.find(list);
  // Only an image this table knows can be added, whether loaded from a file or made by
  // imageListAddMasked. The result is its index in the list.
  if (it == im.lists.end() || (!im.paths.count(image) && !im.pictures.count(image))) return -1;
  it->second.push_back(image);
  return static_cast<int>(it->second.size()) - 1;
}

int imageListCount(HIMAGELIST list) {
  Images& im = images();
  std::lock_guard<std::mutex> g(im.mu);
  const auto it = im.lists.find(list);
  return it == im.lists.end() ? 0 : static_cast<int>(it->second.size());
}

HIMAGE imageListImage(HIMAGELIST list, int index) {
  Images& im = images();
  std::lock_guard<std::mutex> g(im.mu);
  const auto it = im.lists.find(list);
  if (it == im.lists.end() || index < 0 || index >= static_cast<int>(it->second.size())) return 0;
  return it->second[static_cast<std::size_t>(index)];
}

bool imageListDestroy(HIMAGELIST list) {
  Images& im = images();
  std::lock_guard<std::mutex> g(im.mu);
  const auto it = im.lists.find(list);
  if (it == im.lists.end()) return false;
  // A list's own pictures go with it.
  for (const HIMAGE h : it->second) im.pictures.erase(h);
  im.lists.erase(it);
  return true;
}

// The bitmap's raster is fetched before the lock is taken. The mask keeps only the low 24 colour
// bits, so 0xFF00FF00 becomes 0x00FF00.
int imageListAddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask) {
  auto raster = bitmapRaster(bitmap);
  if (!raster) return -1;
  auto picture = std::make_shared<MaskedPicture>();
  picture->raster = std::move(*raster);
  picture->mask = mask & 0xFFFFFF;
  Images& im = images();
  std::lock_guard<std::mutex> g(im.mu);
  const auto it = im.lists.find(list);
  if (it == im.lists.end()) return -1;
  const HIMAGE h = im.next++;
  im.pictures[h] = std::move(picture);
  it->second.push_back(h);
  return static_cast<int>(it->second.size()) - 1;
}

// Returns null for a bad index, and also for a file image, which has no picture entry.
std::shared_ptr<const MaskedPicture> imageListPicture(HIMAGELIST list, int index) {
  Images& im = images();
  std::lock_guard<std::mutex> g(im.mu);
  const auto it = im.lists.find(list);
  if (it == im.lists.end() || index < 0 || index >= static_cast<int>(it->second.size())) return nullptr;
  const auto p = im.pictures.find(it->second[static_cast<std::size_t>(index)]);
  return p == im.pictures.end() ? nullptr : p->second;
}

}  // namespace plat
