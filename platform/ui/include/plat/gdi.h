#pragma once
// Drawing: device contexts over 32-bit rasters, as owner-drawn controls
// and the code that paints them use them. Everything is in the model, so a
// drawing is tested pixel by pixel without a screen; the peers only show the
// rasters.
//
// Every owner-drawn control (a static of type SS_OWNERDRAW, a button of
// type BS_OWNERDRAW) owns a raster of its own size: made with the control,
// made again when its size changes, freed with it. The control is painted
// when created, resized, enabled or disabled, given a new text or style,
// pressed or released (BM_SETSTATE), and on invalidateRect/redrawWindow: its
// parent gets WM_DRAWITEM (wParam the control's id, lParam a DRAWITEMSTRUCT)
// with a device context that draws into the raster. Painting waits for the
// control's message loop (a paint message is posted once however often it
// is asked for) unless updateWindow or RDW_UPDATENOW asks for it now.
//
// Handles are process-wide: a device context or object may be used from any
// thread. Drawing outside a bitmap is clipped, never written.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "plat/module.h"
#include "plat/ui.h"

namespace plat {

// 0x00BBGGRR, as pixels are also kept.
using COLORREF = std::uint32_t;
constexpr COLORREF RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr std::uint8_t GetRValue(COLORREF c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t GetGValue(COLORREF c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
constexpr std::uint8_t GetBValue(COLORREF c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

using HGDIOBJ = std::uintptr_t;
using HDC = HGDIOBJ;
using HBITMAP = HGDIOBJ;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;

inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_DRAWITEM = 0x002B;
inline constexpr std::uint32_t ODT_BUTTON = 4;
inline constexpr std::uint32_t ODT_STATIC = 5;
inline constexpr std::uint32_t ODA_DRAWENTIRE = 0x0001;
inline constexpr std::uint32_t ODS_SELECTED = 0x0001;
inline constexpr std::uint32_t ODS_DISABLED = 0x0004;
inline constexpr std::uint32_t BST_PUSHED = 0x0004;

struct RECT {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct DRAWITEMSTRUCT {
  std::uint32_t CtlType = 0;
  std::uint32_t CtlID = 0;
  std::uint32_t itemID = 0;
  std::uint32_t itemAction = ODA_DRAWENTIRE;
  std::uint32_t itemState = 0;
  HWND hwndItem = 0;
  HDC hDC = 0;
  RECT rcItem;
  std::uintptr_t itemData = 0;
};

// System colours with the fixed values of the peers' style.
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
// 0 for an index it does not know.
COLORREF GetSysColor(int index);

// ---- Device contexts and objects ----

// A memory context with a 1x1 monochrome bitmap selected (as a new one
// has); `like` is accepted for the call's shape.
HDC CreateCompatibleDC(HDC like);
bool DeleteDC(HDC dc);
// A bitmap of 32 bits a pixel (black), or of one bit when the context's
// selected bitmap is monochrome. 0 for a size not above zero.
HBITMAP CreateCompatibleBitmap(HDC dc, int cx, int cy);
// bitsPerPixel 1 (monochrome) or 32; bits (may be null: black) are rows of
// COLORREF for 32, or rows of 0/1 bytes for 1.
HBITMAP CreateBitmap(int cx, int cy, std::uint32_t planes, std::uint32_t bitsPerPixel, const void* bits);
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
inline constexpr int PS_SOLID = 0;
// Puts a bitmap, pen or brush in the context; returns the one it replaces
// (0 when dc or obj is no such object). A bitmap is in one context at a
// time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
// False for an object selected into a context, and for an unknown handle.
bool DeleteObject(HGDIOBJ obj);

struct BITMAP {
  int bmWidth = 0;
  int bmHeight = 0;
  int bmBitsPixel = 0;
};
// Fills *out for a bitmap; false for another handle.
bool GetObject(HGDIOBJ obj, BITMAP* out);

COLORREF SetBkColor(HDC dc, COLORREF color);    // the old one; CLR_INVALID for a bad dc
COLORREF SetTextColor(HDC dc, COLORREF color);  // the old one; CLR_INVALID for a bad dc
COLORREF GetBkColor(HDC dc);

// Raster operations: bitwise over the pattern (the selected brush), the
// source and the destination. A monochrome source meeting a colour
// destination gives the destination's text colour for 0 and background
// colour for 1; a colour source meeting a monochrome destination gives 1
// where it equals the source's background colour.
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;
inline constexpr std::uint32_t SRCPAINT = 0x00EE0086;
inline constexpr std::uint32_t SRCAND = 0x008800C6;
inline constexpr std::uint32_t SRCINVERT = 0x00660046;
inline constexpr std::uint32_t SRCERASE = 0x00440328;
inline constexpr std::uint32_t NOTSRCCOPY = 0x00330008;
inline constexpr std::uint32_t NOTSRCERASE = 0x001100A6;
inline constexpr std::uint32_t MERGECOPY = 0x00C000CA;
inline constexpr std::uint32_t MERGEPAINT = 0x00BB0226;
inline constexpr std::uint32_t PATCOPY = 0x00F00021;
inline constexpr std::uint32_t PATINVERT = 0x005A0049;
inline constexpr std::uint32_t DSTINVERT = 0x00550009;
inline constexpr std::uint32_t BLACKNESS = 0x00000042;
inline constexpr std::uint32_t WHITENESS = 0x00FF0062;
bool BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, std::uint32_t rop);
bool PatBlt(HDC dc, int x, int y, int cx, int cy, std::uint32_t rop);

// Fills [left, right) x [top, bottom) with the brush.
bool FillRect(HDC dc, const RECT& rect, HBRUSH brush);
// The current position; LineTo draws with the selected pen up to, not
// including, the end point, which becomes the current position.
bool MoveToEx(HDC dc, int x, int y);
bool LineTo(HDC dc, int x, int y);
// CLR_INVALID outside the bitmap.
COLORREF GetPixel(HDC dc, int x, int y);
// The colour set; CLR_INVALID outside the bitmap (nothing written).
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// ---- Bitmaps of a resource library ----

// Bitmap `id` of the module's script, decoded from its PNG file (a picture
// with transparency is laid over black). 0 when the module has no such
// bitmap or the file does not decode; each missing one is traced once.
HBITMAP LoadBitmap(HMODULE module, std::uint32_t id);
inline constexpr std::uint32_t LR_DEFAULTCOLOR = 0;
// IMAGE_BITMAP or IMAGE_ICON of the module, scaled to cx x cy when they are
// not 0 (nearest pixel). 0 as LoadBitmap.
HGDIOBJ LoadImage(HMODULE module, std::uint32_t id, std::uint32_t type, int cx, int cy, std::uint32_t flags);

// ---- Owner-drawn controls ----

// Marks the control for painting; false for a window that is no
// owner-drawn control.
bool invalidateRect(HWND hwnd, const Rect* rect, bool erase);
inline constexpr std::uint32_t RDW_INVALIDATE = 0x0001;
inline constexpr std::uint32_t RDW_UPDATENOW = 0x0100;
bool redrawWindow(HWND hwnd, const Rect* rect, std::uint32_t flags);
// Paints a marked control now.
bool updateWindow(HWND hwnd);

// A copy of a raster: width x height pixels, rows top down.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
  COLORREF at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
// The owner-drawn control's raster; nullopt for any other window.
std::optional<Raster> controlRaster(HWND hwnd);
// A bitmap's pixels (monochrome as 0x000000 and 0xFFFFFF).
std::optional<Raster> bitmapRaster(HBITMAP bitmap);

// ---- Image lists (plat/ui.h) filled from bitmaps ----

// A picture whose pixels of the mask colour are transparent.
struct MaskedPicture {
  Raster raster;
  COLORREF mask = 0;
};
// Appends a copy of the bitmap whose pixels of colour `mask` show nothing;
// its index, -1 for an unknown list or bitmap.
int imageListAddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask);
// The picture at index; null when there is none or it came from a file
// (imageListImage).
std::shared_ptr<const MaskedPicture> imageListPicture(HIMAGELIST list, int index);

// ---- Common drawings of owner-drawn pictures ----

// Draws the bitmap at (x, y) with every pixel of colour `key` left as the
// destination had it (a mask blit).
bool drawTransparent(HDC dst, int x, int y, HBITMAP bitmap, COLORREF key);
// Draws the bitmap at (x, y) engraved: down each column, a dark pixel
// (value not above 0x7FFFFF) becomes the button shadow, a bright one the
// button highlight just below a dark one, else the button face.
bool drawEngraved(HDC dst, int x, int y, HBITMAP bitmap);
// A 3-D frame: the rectangle filled with the button face and its edges
// drawn by the bits of `edges`: 0x01 outer top-left highlight (else
// shadow), 0x08 outer bottom-right shadow (else highlight); when edges is
// above 8 also an inner frame, 0x20 inner top-left shadow (else highlight),
// 0x40 inner bottom-right highlight (else shadow). Pressed, a frame with
// any of 0x99 is drawn as 0xAA.
bool drawFrame3d(HDC dc, const RECT& rect, std::uint32_t edges, bool pressed);

}  // namespace plat
