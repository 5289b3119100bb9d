// Device contexts over rasters, the objects they select, and the painting
// of owner-drawn controls.
#include "ui_draw.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "module_hooks.h"
#include "ui_model.h"

namespace plat {
namespace detail {

// Pixel storage shared by bitmap handles and device contexts; `px` is row-major, so pixel (x, y)
// is at y * width + x.
struct Bitmap {
  int width = 0;
  int height = 0;
  bool mono = false;
  std::vector<COLORREF> px;  // mono: 0x000000 or 0xFFFFFF
  HDC selectedIn = 0;

  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // No bounds check here: callers test `inside` first or clip their loops to the bitmap
  // beforehand.
  COLORREF& at(int x, int y) { return px[static_cast<std::size_t>(y * width + x)]; }
};

// Negative sizes clamp to zero, giving an empty bitmap; every pixel starts at 0, black.
std::shared_ptr<Bitmap> makeBitmap(int cx, int cy, bool mono) {
  auto b = std::make_shared<Bitmap>();
  b->width = std::max(cx, 0);
  b->height = std::max(cy, 0);
  b->mono = mono;
  b->px.assign(static_cast<std::size_t>(b->width) * static_cast<std::size_t>(b->height), 0);
  return b;
}

}  // namespace detail

namespace {

using detail::Bitmap;

constexpr COLORREF kWhite = 0xFFFFFF;
// What SelectObject gives back for the bitmap a context was made with.
constexpr HBITMAP kStockBitmap = 1;

// Drawing state of one context. `bitmap` and `own` are the same object until another bitmap is
// selected, and selecting kStockBitmap points `bitmap` back at `own`.
struct Dc {
  std::shared_ptr<Bitmap> bitmap;  // what it draws into
  std::shared_ptr<Bitmap> own;     // its first: a 1x1 monochrome or a control's raster
  // kStockBitmap while `own` is selected, otherwise the handle of the selected bitmap object,
  // which `selectedIn` on that bitmap points back to.
  HBITMAP bitmapHandle = kStockBitmap;
  // 0 means none: drawing then uses black for the pen and white for the brush (see penColor and
  // brushColor).
  HPEN pen = 0;
  HBRUSH brush = 0;
  COLORREF bk = kWhite;
  COLORREF text = 0;
  int x = 0, y = 0;
};

// One record per handle: `dc` is used only for Kind::Dc, `bitmap` only for Kind::Bitmap, and
// `color` and `width` only for pens and brushes.
struct Obj {
  enum class Kind { Dc, Bitmap, Pen, Brush } kind = Kind::Dc;
  Dc dc;
  std::shared_ptr<Bitmap> bitmap;
  COLORREF color = 0;
  int width = 1;
};

struct Store {
  std::mutex mu;
  std::unordered_map<HGDIOBJ, Obj> objs;
  // Handles come from this counter, which only counts up, so a deleted handle's number is not
  // handed out again.
  HGDIOBJ next = 0x1000;
  // (module, id) pairs already reported as missing. The picture type is not part of the key, so a
  // missing bitmap and a missing icon with the same id are reported once between them.
  std::set<std::pair<HMODULE, std::uint32_t>> tracedMissing;
  // Decoded pictures by file: a window that paints often loads the same
  // few again and again.
  std::unordered_map<std::string, std::shared_ptr<const Bitmap>> decoded;
  // The picture of a module's (id, icon) once loaded; forgotten when the
  // module is freed.
  std::map<std::tuple<HMODULE, std::uint32_t, bool>, std::shared_ptr<const Bitmap>> byId;
};

// Allocated once and never destroyed, so calls made while other statics are torn down still find a
// live store.
Store& store() {
  static Store* s = new Store;  // used until the process ends
  return *s;
}

void forgetModulePictures(HMODULE module) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  std::erase_if(s.byId, [&](const auto& e) { return std::get<0>(e.first) == module; });
}

// Runs during static initialisation; it can do so in any order relative to other files because
// store() builds the store on first use.
const bool g_pictureHookAdded = (detail::addModuleFreeHook(forgetModulePictures), true);

// Null when the handle is unknown or names another kind. The pointer is only good while `mu` is
// held and the entry is not erased.
Obj* find(Store& s, HGDIOBJ h, Obj::Kind kind) {
  const auto it = s.objs.find(h);
  return it == s.objs.end() || it->second.kind != kind ? nullptr : &it->second;
}

// Takes no lock: every caller already holds `mu`.
HGDIOBJ add(Store& s, Obj o) {
  const HGDIOBJ h = s.next++;
  s.objs.emplace(h, std::move(o));
  return h;
}

// Threshold on the sum of the channels: RGB(128,128,128) sums to 384 and becomes white,
// RGB(127,128,128) sums to 383 and becomes black.
COLORREF toMono(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) >= 3 * 128 ? kWhite : 0; }

// A context with no pen, or a pen that has since been deleted, draws black.
COLORREF penColor(Store& s, const Dc& dc) {
  const Obj* p = find(s, dc.pen, Obj::Kind::Pen);
  return p ? p->color : 0;
}

COLORREF brushColor(Store& s, const Dc& dc) {
  const Obj* b = find(s, dc.brush, Obj::Kind::Brush);
  return b ? b->color : kWhite;
}

// A ternary raster operation's result, bit by bit over 24 bits.
COLORREF rop3(std::uint8_t index, COLORREF p, COLORREF s, COLORREF d) {
  switch (index) {  // the common ones directly
    case 0xCC:
      return s;
    case 0x88:
      return s & d;
    case 0xEE:
      return s | d;
    case 0x66:
      return s ^ d;
    default:
      break;
  }
  // Each set bit i of the index stands for one combination of inputs, with i = p·4 + s·2 + d. For
  // example, 0xF0 sets bits 4 to 7, which are exactly the cases where p is 1, so the result
  // reduces to p.
  COLORREF r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(index & (1u << i))) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r & 0xFFFFFF;
}

// Compares each index bit with the bit two places up, whose case differs only in s. For 0xF0:
// (0x3C ^ 0xF0) & 0x33 = 0, so no source is needed; for 0xCC the result is 0x33, so a source is
// needed.
bool usesSource(std::uint8_t index) { return (((index >> 2) ^ index) & 0x33) != 0; }

// Silently drops points outside the bitmap; a monochrome target keeps only 0 or 0xFFFFFF.
void plot(Bitmap& b, int x, int y, COLORREF c) {
  if (b.inside(x, y)) b.at(x, y) = b.mono ? toMono(c) : (c & 0xFFFFFF);
}

// Right and bottom are exclusive, and the rectangle is clipped to the bitmap first.
void fill(Bitmap& b, int l, int t, int r, int bo, COLORREF c) {
  l = std::max(l, 0);
  t = std::max(t, 0);
  r = std::min(r, b.width);
  bo = std::min(bo, b.height);
  if (l >= r || t >= bo) return;
  const COLORREF v = b.mono ? toMono(c) : (c & 0xFFFFFF);
  // One row, then copies of it: a control's background is filled at every
  // paint.
  COLORREF* first = &b.at(l, t);
  std::fill_n(first, r - l, v);
  for (int y = t + 1; y < bo; ++y) std::memcpy(&b.at(l, y), first, static_cast<std::size_t>(r - l) * sizeof(COLORREF));
}

// A colour bitmap over a colour one at (x, y), its pixels of colour `key`
// leaving the destination as it was: what the mask blits of drawTransparent
// come to, in one pass.
void blitKeyed(Bitmap& dst, int x, int y, const Bitmap& src, COLORREF key) {
  // i and j are offsets into the picture, kept where both it and the destination have pixels. For
  // x = -2, only picture columns 2 and up are drawn.
  const int i0 = std::max(0, -x), i1 = std::min(src.width, dst.width - x);
  const int j0 = std::max(0, -y), j1 = std::min(src.height, dst.height - y);
  if (i0 >= i1 || j0 >= j1) return;
  // Four pixels at a time: the picture's where it is not the key, the
  // destination's where it is.
  using Four = COLORREF __attribute__((vector_size(4 * sizeof(COLORREF))));
  const Four keys = {key, key, key, key};
  const int n = i1 - i0;
  for (int j = j0; j < j1; ++j) {
    COLORREF* out = &dst.at(x + i0, y + j);
    const COLORREF* in = &src.px[static_cast<std::size_t>(j * src.width + i0)];
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      Four s, d;
      std::memcpy(&s, in + i, sizeof s);
      std::memcpy(&d, out + i, sizeof d);
      // Vector `==` gives all ones in each lane that equals the key and zero elsewhere, so `keep`
      // selects the destination there and the picture everywhere else.
      const Four keep = s == keys;
      d = (d & keep) | (s & ~keep);
      std::memcpy(out + i, &d, sizeof d);
    }
    // The leftover n % 4 pixels: for n = 10, two vector steps cover 8 pixels and this loop does
    // the last 2.
    for (; i < n; ++i) out[i] = in[i] == key ? out[i] : in[i];
  }
}

// Caller holds `mu`. With no target, the context starts on its own 1x1 monochrome bitmap.
HDC newDc(Store& s, std::shared_ptr<Bitmap> target) {
  Obj o;
  o.kind = Obj::Kind::Dc;
  o.dc.own = target ? std::move(target) : detail::makeBitmap(1, 1, true);
  o.dc.bitmap = o.dc.own;
  return add(s, std::move(o));
}

// The bitmap that was selected is released, so it can be selected into another context or deleted.
void deleteDc(Store& s, HDC h) {
  const auto it = s.objs.find(h);
  if (it == s.objs.end() || it->second.kind != Obj::Kind::Dc) return;
  if (Obj* b = find(s, it->second.dc.bitmapHandle, Obj::Kind::Bitmap)) b->bitmap->selectedIn = 0;
  s.objs.erase(it);
}

// Returns a copy of the pixels, so the caller can keep it after the lock is released.
std::optional<Raster> rasterOf(const Bitmap& b) {
  Raster r;
  r.width = b.width;
  r.height = b.height;
  r.pixels = b.px;
  return r;
}

// Decodes a PNG file to 32-bit pixels over black.
std::shared_ptr<Bitmap> decodePng(const std::string& path) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return nullptr;
  img.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> buf(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
    png_image_free(&img);
    return nullptr;
  }
  auto b = detail::makeBitmap(static_cast<int>(img.width), static_cast<int>(img.height), false);
  // Alpha is multiplied in, which composites the picture over black: (200, 100, 0, alpha 128)
  // becomes (100, 50, 0).
  for (std::size_t i = 0; i < b->px.size(); ++i) {
    const std::uint8_t* p = &buf[i * 4];
    const unsigned a = p[3];
    b->px[i] = RGB(static_cast<std::uint8_t>(p[0] * a / 255), static_cast<std::uint8_t>(p[1] * a / 255),
                   static_cast<std::uint8_t>(p[2] * a / 255));
  }
  return b;
}

std::shared_ptr<Bitmap> scaled(const Bitmap& b, int cx, int cy) {
  // A non-positive or unchanged size, or an empty source, gives a plain copy, including its
  // `selectedIn`.
  if (cx <= 0 || cy <= 0 || (cx == b.width && cy == b.height) || b.width == 0 || b.height == 0) {
    return std::make_shared<Bitmap>(b);
  }
  auto r = detail::makeBitmap(cx, cy, b.mono);
  // Nearest neighbour: each target pixel takes the source pixel at the proportional position.
  // Shrinking a width of 4 to 2 maps x = 1 to source column 1·4/2 = 2.
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      r->at(x, y) = b.px[static_cast<std::size_t>((y * b.height / cy) * b.width + x * b.width / cx)];
  return r;
}

}  // namespace

COLORREF GetSysColor(int index) {
  // The light palette of the peers' style.
  switch (index) {
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
      return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT:
      return RGB(48, 140, 198);
    case COLOR_HIGHLIGHTTEXT:
      return RGB(255, 255, 255);
    case COLOR_BTNFACE:
      return RGB(239, 239, 239);
    case COLOR_BTNSHADOW:
      return RGB(159, 159, 159);
    case COLOR_GRAYTEXT:
      return RGB(190, 190, 190);
    case COLOR_BTNTEXT:
      return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT:
      return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW:
      return RGB(118, 118, 118);
    case COLOR_3DLIGHT:
      return RGB(202, 202, 202);
    default:
      // An index not listed reads as black.
      return 0;
  }
}

// The argument is ignored: each new context draws into a 1x1 monochrome bitmap until a bitmap is
// selected into it.
HDC CreateCompatibleDC(HDC) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  return newDc(s, nullptr);
}

bool DeleteDC(HDC dc) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  if (!find(s, dc, Obj::Kind::Dc)) return false;
  deleteDc(s, dc);
  return true;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int cx, int cy) {
  if (cx <= 0 || cy <= 0) return 0;
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  const Obj* d = find(s, dc, Obj::Kind::Dc);
  Obj o;
  o.kind = Obj::Kind::Bitmap;
  // Monochrome only when the given context currently draws into a monochrome bitmap, so a fresh
  // compatible context yields monochrome bitmaps. An unknown context yields colour.
  o.bitmap = detail::makeBitmap(cx, cy, d && d->dc.bitmap->mono);
  return add(s, std::move(o));
}

HBITMAP CreateBitmap(int cx, int cy, std::uint32_t planes, std::uint32_t bitsPerPixel, const void* bits) {
  if (cx <= 0 || cy <= 0 || planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) return 0;
  auto b = detail::makeBitmap(cx, cy, bitsPerPixel == 1);
  if (bits) {
    // For 1 bit per pixel, one byte is read per pixel (nonzero becomes white), not packed bits.
    // For 32 bits, one COLORREF is read per pixel with its top byte dropped.
    for (std::size_t i = 0; i < b->px.size(); ++i) {
      b->px[i] = b->mono ? (static_cast<const std::uint8_t*>(bits)[i] ? kWhite : 0)
                         : (static_cast<const COLORREF*>(bits)[i] & 0xFFFFFF);
    }
  }
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj o;
  o.kind = Obj::Kind::Bitmap;
  o.bitmap = std::move(b);
  return add(s, std::move(o));
}

// The style is ignored; widths below 1 become 1.
HPEN CreatePen(int, int width, COLORREF color) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj o;
  o.kind = Obj::Kind::Pen;
  o.color = color & 0xFFFFFF;
  o.width = std::max(width, 1);
  return add(s, std::move(o));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj o;
  o.kind = Obj::Kind::Brush;
  o.color = color & 0xFFFFFF;
  return add(s, std::move(o));
}

// Returns the handle that was selected before, or 0 when the context or object is unknown, or when
// the object cannot be selected here.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj* d = find(s, dc, Obj::Kind::Dc);
  if (!d) return 0;
  // kStockBitmap is never issued by `add`, since handles start above it; selecting it releases the
  // current bitmap and returns to the context's own one.
  if (obj == kStockBitmap) {
    if (Obj* ob = find(s, d->dc.bitmapHandle, Obj::Kind::Bitmap)) ob->bitmap->selectedIn = 0;
    d->dc.bitmap = d->dc.own;
    return std::exchange(d->dc.bitmapHandle, kStockBitmap);
  }
  const auto it = s.objs.find(obj);
  if (it == s.objs.end()) return 0;
  Obj& o = it->second;
  switch (o.kind) {
    case Obj::Kind::Pen:
      return std::exchange(d->dc.pen, obj);
    case Obj::Kind::Brush:
      return std::exchange(d->dc.brush, obj);
    case Obj::Kind::Bitmap: {
      // A bitmap can be in only one context at a time. Selecting it again into the context that
      // already holds it is allowed.
      if (o.bitmap->selectedIn != 0 && o.bitmap->selectedIn != dc) return 0;
      const HBITMAP old = d->dc.bitmapHandle;
      if (Obj* ob = find(s, old, Obj::Kind::Bitmap)) ob->bitmap->selectedIn = 0;
      o.bitmap->selectedIn = dc;
      d->dc.bitmap = o.bitmap;
      d->dc.bitmapHandle = obj;
      return old;
    }
    case Obj::Kind::Dc:
      return 0;
  }
  return 0;
}

bool DeleteObject(HGDIOBJ obj) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  const auto it = s.objs.find(obj);
  // Contexts go through DeleteDC, and a selected bitmap must be deselected first; both of these
  // cases return false and keep the object.
  if (it == s.objs.end() || it->second.kind == Obj::Kind::Dc) return false;
  if (it->second.kind == Obj::Kind::Bitmap && it->second.bitmap->selectedIn != 0) return false;
  // A pen or brush still selected falls back to the context's default.
  for (auto& [h, o] : s.objs) {
    if (o.kind != Obj::Kind::Dc) continue;
    if (o.dc.pen == obj) o.dc.pen = 0;
    if (o.dc.brush == obj) o.dc.brush = 0;
  }
  s.objs.erase(it);
  return true;
}

// Only bitmaps are answered; 1 bit per pixel for monochrome, otherwise 32.
bool GetObject(HGDIOBJ obj, BITMAP* out) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  const Obj* b = find(s, obj, Obj::Kind::Bitmap);
  if (!b || !out) return false;
  out->bmWidth = b->bitmap->width;
  out->bmHeight = b->bitmap->height;
  out->bmBitsPixel = b->bitmap->mono ? 1 : 32;
  return true;
}

// Returns the previous colour, or CLR_INVALID for an unknown context.
COLORREF SetBkColor(HDC dc, COLORREF color) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj* d = find(s, dc, Obj::Kind::Dc);
  return d ? std::exchange(d->dc.bk, color & 0xFFFFFF) : CLR_INVALID;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj* d = find(s, dc, Obj::Kind::Dc);
  return d ? std::exchange(d->dc.text, color & 0xFFFFFF) : CLR_INVALID;
}

COLORREF GetBkColor(HDC dc) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  const Obj* d = find(s, dc, Obj::Kind::Dc);
  return d ? d->dc.bk : CLR_INVALID;
}

bool BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, std::uint32_t rop) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj* d = find(s, dst, Obj::Kind::Dc);
  if (!d) return false;
  // The raster operation index sits in bits 16 to 23 of `rop`, for example 0xCC for SRCCOPY.
  const auto index = static_cast<std::uint8_t>((rop >> 16) & 0xFF);
  const Obj* so = nullptr;
  // A source context is looked up only when the operation reads it, which is why PatBlt can pass
  // 0.
  if (usesSource(index) && !(so = find(s, src, Obj::Kind::Dc))) return false;
  Bitmap& db = *d->dc.bitmap;
  // Copy the source first when it is the destination.
  std::shared_ptr<Bitmap> sb;
  // Without the copy, a blit within one bitmap could read pixels it has already overwritten.
  if (so) sb = so->dc.bitmap == d->dc.bitmap ? std::make_shared<Bitmap>(*so->dc.bitmap) : so->dc.bitmap;
  COLORREF pat = brushColor(s, d->dc);
  if (db.mono) pat = toMono(pat);
  // Clipped to the destination and to the source.
  int i0 = std::max(0, -x), i1 = std::min(cx, db.width - x);
  int j0 = std::max(0, -y), j1 = std::min(cy, db.height - y);
  if (sb) {
    i0 = std::max(i0, -sx);
    i1 = std::min(i1, sb->width - sx);
    j0 = std::max(j0, -sy);
    j1 = std::min(j1, sb->height - sy);
  }
  // A monochrome source drawn into colour turns white into the destination's background colour and
  // black into its text colour.
  const COLORREF monoOne = d->dc.bk, monoZero = d->dc.text;
  const COLORREF srcKey = so ? so->dc.bk : 0;
  // A colour source drawn into monochrome turns pixels equal to the source context's background
  // colour white and all others black.
  const bool toColour = sb && sb->mono && !db.mono, toMonoDst = sb && !sb->mono && db.mono;
  const auto rows = [&](auto op) {
    for (int j = j0; j < j1; ++j) {
      COLORREF* out = &db.px[static_cast<std::size_t>((y + j) * db.width + x)];
      const COLORREF* in = sb ? &sb->px[static_cast<std::size_t>((sy + j) * sb->width + sx)] : nullptr;
      for (int i = i0; i < i1; ++i) {
        COLORREF sv = 0;
        if (in) {
          sv = in[i];
          if (toColour) {
            sv = sv ? monoOne : monoZero;
          } else if (toMonoDst) {
            sv = sv == srcKey ? kWhite : 0;
          }
        }
        out[i] = op(sv, out[i]);
      }
    }
  };
  switch (index) {  // the ones pictures are drawn with, each a loop of its own
    case 0xCC:
      rows([](COLORREF sv, COLORREF) { return sv; });
      break;
    case 0x88:
      rows([](COLORREF sv, COLORREF dv) { return sv & dv; });
      break;
    case 0xEE:
      rows([](COLORREF sv, COLORREF dv) { return sv | dv; });
      break;
    case 0x66:
      rows([](COLORREF sv, COLORREF dv) { return sv ^ dv; });
      break;
    default:
      rows([&](COLORREF sv, COLORREF dv) { return rop3(index, pat, sv, dv); });
      break;
  }
  return true;
}

// Only operations that ignore the source are accepted; drawing uses the selected brush as the
// pattern.
bool PatBlt(HDC dc, int x, int y, int cx, int cy, std::uint32_t rop) {
  if (usesSource(static_cast<std::uint8_t>((rop >> 16) & 0xFF))) return false;
  return BitBlt(dc, x, y, cx, cy, 0, 0, 0, rop);
}

// Uses the given brush, not the selected one; rect.right and rect.bottom are exclusive.
bool FillRect(HDC dc, const RECT& rect, HBRUSH brush) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj* d = find(s, dc, Obj::Kind::Dc);
  const Obj* b = find(s, brush, Obj::Kind::Brush);
  if (!d || !b) return false;
  fill(*d->dc.bitmap, rect.left, rect.top, rect.right, rect.bottom, b->color);
  return true;
}

bool MoveToEx(HDC dc, int x, int y) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj* d = find(s, dc, Obj::Kind::Dc);
  if (!d) return false;
  d->dc.x = x;
  d->dc.y = y;
  return true;
}

// Draws with the selected pen from the current position and then moves there. The end point itself
// is not plotted, so drawing to the current position draws nothing.
bool LineTo(HDC dc, int x, int y) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj* d = find(s, dc, Obj::Kind::Dc);
  if (!d) return false;
  const Obj* p = find(s, d->dc.pen, Obj::Kind::Pen);
  const COLORREF c = penColor(s, d->dc);
  const int width = p ? p->width : 1;
  Bitmap& b = *d->dc.bitmap;
  int x0 = d->dc.x, y0 = d->dc.y;
  // Integer line stepping: err tracks the distance from the ideal line, and each step moves in x,
  // y or both.
  const int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
  const int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
  int err = dx + dy;
  while (x0 != x || y0 != y) {
    // A square of width × width centred on the point: width 3 covers offsets -1 to 1, width 2
    // covers -1 to 0.
    for (int j = 0; j < width; ++j)
      for (int i = 0; i < width; ++i) plot(b, x0 - width / 2 + i, y0 - width / 2 + j, c);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  d->dc.x = x;
  d->dc.y = y;
  return true;
}

// CLR_INVALID for an unknown context or a point outside its bitmap.
COLORREF GetPixel(HDC dc, int x, int y) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj* d = find(s, dc, Obj::Kind::Dc);
  if (!d || !d->dc.bitmap->inside(x, y)) return CLR_INVALID;
  return d->dc.bitmap->at(x, y);
}

// Returns the colour actually stored: on a monochrome bitmap, RGB(200,200,200) becomes 0xFFFFFF.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  Obj* d = find(s, dc, Obj::Kind::Dc);
  if (!d || !d->dc.bitmap->inside(x, y)) return CLR_INVALID;
  plot(*d->dc.bitmap, x, y, color);
  return d->dc.bitmap->at(x, y);
}

// Looked up by (module, id, is icon) first, then by decoded file, and only then decoded. Each call
// returns a new bitmap handle over its own copy, so drawing into it leaves the cached picture as
// it was. The last argument is ignored.
HGDIOBJ LoadImage(HMODULE module, std::uint32_t id, std::uint32_t type, int cx, int cy, std::uint32_t) {
  if (type != IMAGE_BITMAP && type != IMAGE_ICON) return 0;
  const auto key = std::make_tuple(module, id, type == IMAGE_ICON);
  Store& s = store();
  std::shared_ptr<const Bitmap> picture;
  {
    std::lock_guard<std::mutex> g(s.mu);
    // The lock is dropped between steps so decoding a file does not hold up other drawing.
    if (const auto it = s.byId.find(key); it != s.byId.end()) picture = it->second;
  }
  std::string path;
  if (!picture) {
    path = imagePath(type == IMAGE_ICON ? loadIcon(module, id) : loadBitmap(module, id));
    {
      std::lock_guard<std::mutex> g(s.mu);
      if (const auto it = s.decoded.find(path); it != s.decoded.end()) picture = it->second;
    }
    if (!picture && !path.empty()) picture = decodePng(path);
    std::lock_guard<std::mutex> g(s.mu);
    if (picture) {
      // emplace keeps an entry that another thread stored meanwhile; the id entry is overwritten.
      s.decoded.emplace(path, picture);
      s.byId[key] = picture;
    }
  }
  std::lock_guard<std::mutex> g(s.mu);
  if (!picture) {
    // Once a picture: a window that paints it often would flood the trace.
    if (s.tracedMissing.insert({module, id}).second) {
      std::fprintf(stderr, "no %s %u in the resource library%s%s\n", type == IMAGE_ICON ? "icon" : "bitmap", id,
                   path.empty() ? "" : ": cannot decode ", path.c_str());
    }
    return 0;
  }
  // Scaled only when both sizes are positive; the copy's `selectedIn` is reset so the new handle
  // starts unselected.
  std::shared_ptr<Bitmap> b = cx > 0 && cy > 0 ? scaled(*picture, cx, cy) : std::make_shared<Bitmap>(*picture);
  b->selectedIn = 0;
  Obj o;
  o.kind = Obj::Kind::Bitmap;
  o.bitmap = std::move(b);
  return add(s, std::move(o));
}

HBITMAP LoadBitmap(HMODULE module, std::uint32_t id) { return LoadImage(module, id, IMAGE_BITMAP, 0, 0, 0); }

// A copy of the bitmap's pixels, or nullopt when the handle is not a bitmap.
std::optional<Raster> bitmapRaster(HBITMAP bitmap) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  const Obj* b = find(s, bitmap, Obj::Kind::Bitmap);
  if (!b) return std::nullopt;
  return rasterOf(*b->bitmap);
}

// ---- Common drawings ----

bool drawTransparent(HDC dst, int x, int y, HBITMAP bitmap, COLORREF key) {
  {
    // Colour over colour, the usual case, is one pass; a monochrome side
    // takes the blits with their conversions below.
    Store& s = store();
    // This scope ends before the calls below, which take the same non-recursive mutex themselves.
    std::lock_guard<std::mutex> g(s.mu);
    Obj* d = find(s, dst, Obj::Kind::Dc);
    const Obj* b = find(s, bitmap, Obj::Kind::Bitmap);
    // A picture selected in some context takes the slow path, where SelectObject refuses it and
    // the call returns false.
    if (d && b && !d->dc.bitmap->mono && !b->bitmap->mono && b->bitmap->selectedIn == 0) {
      blitKeyed(*d->dc.bitmap, x, y, *b->bitmap, key);
      return true;
    }
  }
  // Slow path: a monochrome mask is built that is white where the picture has the key colour.
  BITMAP bm;
  if (!GetObject(bitmap, &bm)) return false;
  const HDC src = CreateCompatibleDC(dst);
  const HDC maskDc = CreateCompatibleDC(dst);
  const HBITMAP mask = CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr);
  const bool ok = SelectObject(src, bitmap) != 0;
  if (ok) {
    SelectObject(maskDc, mask);
    // 1 where the key colour is: the destination stays there.
    SetBkColor(src, key);
    BitBlt(maskDc, 0, 0, bm.bmWidth, bm.bmHeight, src, 0, 0, SRCCOPY);
    const COLORREF oldBk = SetBkColor(dst, kWhite);
    const COLORREF oldText = SetTextColor(dst, 0);
    // XOR, AND with mask, XOR: where the mask is white, d ^ s ^ s = d; where it is black, ((d ^ s)
    // & 0) ^ s = s. White and black here come from the background and text colours set just above.
    BitBlt(dst, x, y, bm.bmWidth, bm.bmHeight, src, 0, 0, SRCINVERT);
    BitBlt(dst, x, y, bm.bmWidth, bm.bmHeight, maskDc, 0, 0, SRCAND);
    BitBlt(dst, x, y, bm.bmWidth, bm.bmHeight, src, 0, 0, SRCINVERT);
    SetBkColor(dst, oldBk);
    SetTextColor(dst, oldText);
  }
  DeleteDC(src);
  DeleteDC(maskDc);
  DeleteObject(mask);
  return ok;
}

// Paints the bitmap as a disabled image in the button face colours, one pixel per call.
bool drawEngraved(HDC dst, int x, int y, HBITMAP bitmap) {
  BITMAP bm;
  if (!GetObject(bitmap, &bm)) return false;
  const HDC src = CreateCompatibleDC(dst);
  if (!SelectObject(src, bitmap)) {
    DeleteDC(src);
    return false;
  }
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  for (int i = 0; i < bm.bmWidth; ++i) {
    bool aboveBright = true;
    for (int j = 0; j < bm.bmHeight; ++j) {
      // Bright means the packed value is above 0x7FFFFF. Dark pixels get the shadow colour, and a
      // bright pixel gets light only when the pixel above is dark. A column reading bright, dark,
      // bright comes out face, shadow, light.
      const bool bright = GetPixel(src, i, j) > 0x7FFFFF;
      SetPixel(dst, x + i, y + j, !bright ? shadow : aboveBright ? face : light);
      aboveBright = bright;
    }
  }
  DeleteDC(src);
  return true;
}

// Fills the rectangle with the button face colour, then draws one ring, or two when edges > 8. The
// pressed flag replaces the edge bits when any of 0x99 is set.
bool drawFrame3d(HDC dc, const RECT& rect, std::uint32_t edges, bool pressed) {
  if (pressed && (edges & 0x99)) edges = 0xAA;
  const HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  const HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  const HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  const bool ok = FillRect(dc, rect, face);
  if (ok) {
    const HPEN oldPen = SelectObject(dc, light);
    // Top-left first: the bottom-right edge owns the two far corners.
    const auto edge = [&](const RECT& r, bool topLeftLight, bool bottomRightShadow) {
      SelectObject(dc, topLeftLight ? light : shadow);
      // For rect {0,0,4,3}: the light strokes cover column 0 at rows 2 and 1 and row 0 at columns
      // 0 to 2. The shadow strokes then cover row 2 at columns 0 to 2 and column 3 at rows 2 to 0,
      // so (0,2) and (3,0) end up in shadow.
      MoveToEx(dc, r.left, r.bottom - 1);
      LineTo(dc, r.left, r.top);
      LineTo(dc, r.right - 1, r.top);
      SelectObject(dc, bottomRightShadow ? shadow : light);
      MoveToEx(dc, r.left, r.bottom - 1);
      LineTo(dc, r.right - 1, r.bottom - 1);
      LineTo(dc, r.right - 1, r.top - 1);
    };
    edge(rect, (edges & 0x01) != 0, (edges & 0x08) != 0);
    if (edges > 8) {
      edge({rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1}, !(edges & 0x20), !(edges & 0x40));
    }
    // If no pen was selected before, the light pen stays selected; DeleteObject below then resets
    // the context's pen to none.
    if (oldPen) SelectObject(dc, oldPen);
  }
  DeleteObject(face);
  DeleteObject(light);
  DeleteObject(shadow);
  return ok;
}

// ---- Owner-drawn controls ----

namespace detail {

// Only static and button windows with the owner-draw type qualify.
bool isOwnerDrawn(const UiWindow& w) {
  if (w.kind == WindowKind::Static) return (w.style & SS_TYPEMASK) == SS_OWNERDRAW;
  if (w.kind == WindowKind::Button) return (w.style & BS_TYPEMASK) == BS_OWNERDRAW;
  return false;
}

namespace {

// At most one WM_PAINT is pending per control; none is posted for a window being destroyed or one
// without owner-draw state.
void invalidate(UiWindow& w) {
  if (!w.ownerDraw || w.ownerDraw->paintPending || w.destroying) return;
  w.ownerDraw->paintPending = true;
  postMessage(w.hwnd, WM_PAINT, 0, 0);
}

// Creates the owner-draw state if needed, and replaces the raster only when the control's size
// changed; the old pixels are then discarded.
void ensureRaster(UiWindow& w) {
  if (!w.ownerDraw) w.ownerDraw = std::make_shared<OwnerDraw>();
  const int cx = std::max(w.rect.width(), 0), cy = std::max(w.rect.height(), 0);
  auto& r = w.ownerDraw->raster;
  if (r && r->width == cx && r->height == cy) return;
  Store& s = store();
  // The raster is replaced under the lock so controlRaster never copies it while it changes.
  std::lock_guard<std::mutex> g(s.mu);
  r = makeBitmap(cx, cy, false);
  // Until its owner draws it, or where no code owns it (a template shown
  // on its own), the control shows the dialog's face as the screen's own
  // controls do, not a black block.
  std::fill(r->px.begin(), r->px.end(), GetSysColor(COLOR_BTNFACE));
}

void paint(UiWindow& w) {
  // Cleared first, so an invalidation made while the parent draws posts a new paint.
  w.ownerDraw->paintPending = false;
  ensureRaster(w);
  UiWindow* parent = ownWindow(w.parent);
  // Without a parent, nothing is drawn and the raster keeps its current pixels.
  if (!parent) return;
  DRAWITEMSTRUCT dis;
  dis.CtlType = w.kind == WindowKind::Button ? ODT_BUTTON : ODT_STATIC;
  dis.CtlID = static_cast<std::uint32_t>(w.id);
  dis.itemState = ((w.style & WS_DISABLED) ? ODS_DISABLED : 0) | (w.ownerDraw->pushed ? ODS_SELECTED : 0);
  dis.hwndItem = w.hwnd;
  dis.rcItem = {0, 0, w.ownerDraw->raster->width, w.ownerDraw->raster->height};
  {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    // The context's own bitmap is the raster, so selecting kStockBitmap in the parent's handler
    // brings it back to the control.
    dis.hDC = newDc(s, w.ownerDraw->raster);
  }
  callProc(*parent, WM_DRAWITEM, static_cast<WPARAM>(w.id), reinterpret_cast<LPARAM>(&dis));
  {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    deleteDc(s, dis.hDC);
  }
  notify(w, Change::Raster);
}

}  // namespace

// Each listed change makes sure the raster matches the control's size and schedules a repaint;
// other changes are ignored.
void ownerDrawChanged(HWND hwnd, Change what) {
  UiWindow* w = ownWindow(hwnd);
  if (!w || !isOwnerDrawn(*w)) return;
  switch (what) {
    case Change::Created:
    case Change::Geometry:  // a raster of the new size
    case Change::Style:
    case Change::Text:
    case Change::Enabled:
    case Change::Visible:
      ensureRaster(*w);
      invalidate(*w);
      break;
    default:
      break;
  }
}

// nullopt lets the message go to the window's default handling.
std::optional<LRESULT> ownerDrawMessage(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM) {
  if (!isOwnerDrawn(w)) return std::nullopt;
  switch (msg) {
    case WM_PAINT:
      // A WM_PAINT with no pending paint does nothing but is still treated as handled.
      if (w.ownerDraw && w.ownerDraw->paintPending && !w.destroying) paint(w);
      return 0;
    case BM_SETSTATE:
      if (w.kind != WindowKind::Button) return std::nullopt;
      ensureRaster(w);
      // Repaints only when the pushed state actually changes.
      if (w.ownerDraw->pushed != (wParam != 0)) {
        w.ownerDraw->pushed = wParam != 0;
        invalidate(w);
      }
      return 0;
    case BM_GETSTATE:
      if (w.kind != WindowKind::Button) return std::nullopt;
      return (w.ownerDraw && w.ownerDraw->pushed) ? BST_PUSHED : 0;
    default:
      return std::nullopt;
  }
}

}  // namespace detail

// The rectangle and erase flag are ignored: the whole control is scheduled. Returns false for
// unknown windows and for windows that are not owner-drawn.
bool invalidateRect(HWND hwnd, const Rect*, bool) {
  return detail::onWindow(hwnd, [](detail::UiWindow& w) -> LRESULT {
           if (!detail::isOwnerDrawn(w)) return 0;
           detail::ensureRaster(w);
           detail::invalidate(w);
           return 1;
         }).value_or(0) != 0;
}

// Paints synchronously, without waiting for the posted WM_PAINT, and only if a paint is pending.
bool updateWindow(HWND hwnd) {
  return detail::onWindow(hwnd, [](detail::UiWindow& w) -> LRESULT {
           if (!detail::isOwnerDrawn(w)) return 0;
           if (w.ownerDraw && w.ownerDraw->paintPending) detail::paint(w);
           return 1;
         }).value_or(0) != 0;
}

// With RDW_UPDATENOW the repaint happens before returning; otherwise it waits for the posted
// paint.
bool redrawWindow(HWND hwnd, const Rect* rect, std::uint32_t flags) {
  if (!invalidateRect(hwnd, rect, true)) return false;
  return !(flags & RDW_UPDATENOW) || updateWindow(hwnd);
}

// A copy of the control's last painted pixels, or nullopt when the window is unknown, not
// owner-drawn or has no raster yet.
std::optional<Raster> controlRaster(HWND hwnd) {
  std::optional<Raster> out;
  detail::onWindow(hwnd, [&](detail::UiWindow& w) -> LRESULT {
    if (!detail::isOwnerDrawn(w) || !w.ownerDraw || !w.ownerDraw->raster) return 0;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    out = rasterOf(*w.ownerDraw->raster);
    return 1;
  });
  return out;
}

}  // namespace plat
