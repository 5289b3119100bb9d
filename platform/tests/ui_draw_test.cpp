// Drawing into rasters: raster operations, the common picture drawings,
// clipping, and the painting of owner-drawn controls through WM_DRAWITEM.
#include <gtest/gtest.h>

#include <vector>

#include "plat/gdi.h"
#include "plat/resource.h"
#include "plat/ui.h"

using namespace plat;

namespace {

// A 32-bit bitmap from pixels (rows), not selected anywhere.
struct Picture {
  // Wraps a 32-bit bitmap made from cx * cy pixels in row order, so pixels must hold at least that
  // many values; the destructor deletes the bitmap, and pixels() returns a copy of its current
  // raster.
  Picture(int cx, int cy, const std::vector<COLORREF>& pixels) : bitmap(CreateBitmap(cx, cy, 1, 32, pixels.data())) {}
  ~Picture() { DeleteObject(bitmap); }
  std::vector<COLORREF> pixels() const { return bitmapRaster(bitmap)->pixels; }
  HBITMAP bitmap;
};

// A memory context over a fresh 32-bit bitmap filled from pixels (rows).
struct Canvas {
  // An empty pixel list passes nullptr, and the tests expect such a bitmap to start all 0 (black),
  // as the untouched cells in the clipping test show.
  Canvas(int cx, int cy, const std::vector<COLORREF>& pixels = {}) {
    bitmap = CreateBitmap(cx, cy, 1, 32, pixels.empty() ? nullptr : pixels.data());
    dc = CreateCompatibleDC(0);
    SelectObject(dc, bitmap);
  }
  // The context goes before the bitmap: the clipping test shows that DeleteObject refuses a bitmap
  // that is still selected.
  ~Canvas() {
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  std::vector<COLORREF> pixels() const { return bitmapRaster(bitmap)->pixels; }
  HBITMAP bitmap = 0;
  HDC dc = 0;
};

// These are read once, at static initialisation; the first test pins their values so the expected
// tables below can use the names.
const COLORREF kFace = GetSysColor(COLOR_BTNFACE);
const COLORREF kLight = GetSysColor(COLOR_BTNHIGHLIGHT);
const COLORREF kShadow = GetSysColor(COLOR_BTNSHADOW);
// Used as the key colour: pictures mark their transparent pixels with it, and monochrome
// conversion compares against it.
constexpr COLORREF kGrey = 0xC0C0C0;

TEST(Drawing, SystemColoursAreTheStylesAndDistinct) {
  EXPECT_EQ(kFace, RGB(239, 239, 239));
  EXPECT_EQ(kLight, RGB(255, 255, 255));
  EXPECT_EQ(kShadow, RGB(159, 159, 159));
  // An index the system does not know yields 0 rather than an error value.
  EXPECT_EQ(GetSysColor(9999), 0u);
}

// Every operation is checked on one pixel; results are masked to 24 bits because a COLORREF keeps
// its top byte 0, e.g. NOTSRCCOPY of 0x00F0CC33 gives 0xFF0F33CC & 0xFFFFFF = 0x0F33CC.
TEST(Drawing, RasterOperationsCombineSourceAndDestinationBitwise) {
  constexpr COLORREF s = 0x00F0CC33, d = 0x00AA0F55;
  const struct {
    std::uint32_t rop;
    COLORREF want;
  } cases[] = {
      {SRCCOPY, s},
      {SRCAND, s & d},
      {SRCPAINT, s | d},
      {SRCINVERT, s ^ d},
      {NOTSRCCOPY, ~s & 0xFFFFFF},
      {SRCERASE, s & ~d & 0xFFFFFF},
      {MERGEPAINT, (~s | d) & 0xFFFFFF},
      {NOTSRCERASE, ~(s | d) & 0xFFFFFF},
      {DSTINVERT, ~d & 0xFFFFFF},
      {BLACKNESS, 0},
      {WHITENESS, 0xFFFFFF},
  };
  for (const auto& c : cases) {
    // Fresh one-pixel canvases for each case, so no case sees a destination changed by an earlier
    // one.
    Canvas src(1, 1, {s}), dst(1, 1, {d});
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, c.rop)) << std::hex << c.rop;
    EXPECT_EQ(dst.pixels()[0], c.want) << std::hex << c.rop;
  }
}

TEST(Drawing, MonochromeConversionsUseTheContextsColours) {
  // Colour to monochrome: 1 where the source has its background colour.
  Canvas src(3, 1, {kGrey, 0x123456, kGrey});
  // A 1 bit per pixel bitmap; bitmapRaster reports its bits as 0 or 0xFFFFFF.
  const HBITMAP mono = CreateBitmap(3, 1, 1, 1, nullptr);
  const HDC mdc = CreateCompatibleDC(0);
  SelectObject(mdc, mono);
  // The conversion compares against the source context's background colour, so it is set on src
  // and not on mdc.
  SetBkColor(src.dc, kGrey);
  ASSERT_TRUE(BitBlt(mdc, 0, 0, 3, 1, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(bitmapRaster(mono)->pixels, (std::vector<COLORREF>{0xFFFFFF, 0, 0xFFFFFF}));
  // Monochrome to colour: 0 takes the text colour, 1 the background.
  Canvas dst(3, 1);
  SetTextColor(dst.dc, 0x0000FF);
  SetBkColor(dst.dc, 0x00FF00);
  ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 3, 1, mdc, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.pixels(), (std::vector<COLORREF>{0x00FF00, 0x0000FF, 0x00FF00}));
  DeleteDC(mdc);
  DeleteObject(mono);
}

// The picture fits exactly at (1, 1) in the 4 x 3 canvas; only pixels equal to kGrey are skipped,
// so the black one at the picture's end is still drawn, at (3, 2).
TEST(Drawing, TransparentDrawingKeepsTheDestinationUnderTheKeyColour) {
  const COLORREF r = 0x0000FF, b = 0xFF0000;
  Picture pic(3, 2, {kGrey, r, kGrey, b, kGrey, 0x000000});
  Canvas dst(4, 3);
  // The brush is only needed for the fill and is deleted straight after.
  const HBRUSH face = CreateSolidBrush(kFace);
  FillRect(dst.dc, {0, 0, 4, 3}, face);
  DeleteObject(face);
  ASSERT_TRUE(drawTransparent(dst.dc, 1, 1, pic.bitmap, kGrey));
  const COLORREF F = kFace;
  EXPECT_EQ(dst.pixels(), (std::vector<COLORREF>{F, F, F, F,  //
                                                 F, F, r, F,  //
                                                 F, b, F, 0}));
  // The picture is not changed by being drawn.
  EXPECT_EQ(pic.pixels(), (std::vector<COLORREF>{kGrey, r, kGrey, b, kGrey, 0}));
}

// drawTransparent's result equals the classic mask blits it stands for:
// the key's pixels to a monochrome mask, then invert, and, invert; also where
// the picture is cut by the destination's edges.
TEST(Drawing, TransparentDrawingEqualsTheMaskBlitsAlsoAtTheEdges) {
  std::vector<COLORREF> art(5 * 4);
  // Every third pixel (0, 3, 6, ...) is the key; the others get distinct colours, e.g. index 1
  // gives 0x10305 * 2 = 0x2060A.
  for (std::size_t i = 0; i < art.size(); ++i) art[i] = i % 3 == 0 ? kGrey : static_cast<COLORREF>(0x10305 * (i + 1));
  Picture pic(5, 4, art);
  std::vector<COLORREF> under(6 * 5);
  // Masked to 24 bits so the starting pixels are valid COLORREFs.
  for (std::size_t i = 0; i < under.size(); ++i) under[i] = static_cast<COLORREF>(0x0A0B0C * (i + 3)) & 0xFFFFFF;
  // The places include fits, overlaps on every side and pictures wholly outside ({6, 0}, {0, 5},
  // {-5, 0}), where nothing may change.
  const struct { int x, y; } places[] = {{0, 0}, {1, 1}, {3, 2}, {-2, -1}, {4, -3}, {-1, 3}, {6, 0}, {0, 5}, {-5, 0}};
  for (const auto& at : places) {
    SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
    // Both canvases start from the same pixels, so any difference comes from the two ways of
    // drawing.
    Canvas drawn(6, 5, under), blitted(6, 5, under);
    ASSERT_TRUE(drawTransparent(drawn.dc, at.x, at.y, pic.bitmap, kGrey));
    const HDC src = CreateCompatibleDC(0);
    SelectObject(src, pic.bitmap);
    const HBITMAP mask = CreateBitmap(5, 4, 1, 1, nullptr);
    const HDC mdc = CreateCompatibleDC(0);
    SelectObject(mdc, mask);
    // With the key as the source's background, key pixels become 1 in the mask and all others 0.
    SetBkColor(src, kGrey);
    BitBlt(mdc, 0, 0, 5, 4, src, 0, 0, SRCCOPY);
    // White background and black text make mask bits 1 and 0 blit as 0xFFFFFF and 0. Then d ^ s, &
    // mask, ^ s gives d where the mask is 1 (the key) and s where it is 0.
    SetBkColor(blitted.dc, 0xFFFFFF);
    SetTextColor(blitted.dc, 0);
    BitBlt(blitted.dc, at.x, at.y, 5, 4, src, 0, 0, SRCINVERT);
    BitBlt(blitted.dc, at.x, at.y, 5, 4, mdc, 0, 0, SRCAND);
    BitBlt(blitted.dc, at.x, at.y, 5, 4, src, 0, 0, SRCINVERT);
    DeleteDC(src);
    DeleteDC(mdc);
    DeleteObject(mask);
    EXPECT_EQ(drawn.pixels(), blitted.pixels());
  }
  // A picture selected into a context cannot be drawn from elsewhere.
  Canvas dst(6, 5);
  // While holder keeps the picture selected, drawTransparent returns false; the final check shows
  // that no draw above changed the picture.
  const HDC holder = CreateCompatibleDC(0);
  SelectObject(holder, pic.bitmap);
  EXPECT_FALSE(drawTransparent(dst.dc, 0, 0, pic.bitmap, kGrey));
  DeleteDC(holder);
  EXPECT_EQ(pic.pixels(), art);
}

TEST(Drawing, EngravedDrawingFollowsEachColumnFromTheTop) {
  // Columns: bright bright dark bright / dark bright bright dark /
  // 0x800000 is bright, 0x7FFFFF is dark (the value is compared).
  const COLORREF W = 0xFFFFFF, K = 0x000000;
  Picture pic(3, 4,
              {W, K, 0x800000,  //
               W, W, 0x7FFFFF,  //
               K, W, 0x800000,  //
               W, K, 0x800000});
  Canvas dst(3, 4);
  ASSERT_TRUE(drawEngraved(dst.dc, 0, 0, pic.bitmap));
  // The table encodes the rule: a dark pixel becomes shadow, a bright pixel directly below a dark
  // one becomes highlight, and any other bright pixel, including one in the top row, becomes face.
  const COLORREF F = kFace, L = kLight, S = kShadow;
  EXPECT_EQ(dst.pixels(), (std::vector<COLORREF>{F, S, F,  //
                                                 F, L, S,  //
                                                 S, F, L,  //
                                                 L, S, F}));
}

TEST(Drawing, FrameEdgesFollowEachStyleBit) {
  // Sample points of a 6 x 6 frame: outer top, left, bottom, right; inner
  // top, left, bottom, right; the middle.
  const int pts[9][2] = {{2, 0}, {0, 2}, {2, 5}, {5, 2}, {2, 1}, {1, 2}, {2, 4}, {4, 2}, {2, 2}};
  // Each row lists the colours expected at the nine points; the middle is always face although the
  // canvas starts black, so the interior is filled, and the inner ring stays face when there is no
  // inner frame.
  const COLORREF F = kFace, L = kLight, S = kShadow;
  const struct {
    std::uint32_t edges;
    bool pressed;
    COLORREF want[9];
  } cases[] = {
      {0x00, false, {S, S, L, L, F, F, F, F, F}}, {0x01, false, {L, L, L, L, F, F, F, F, F}},
      {0x08, false, {S, S, S, S, F, F, F, F, F}},  // 8 is not above 8: no inner frame
      {0x09, false, {L, L, S, S, L, L, S, S, F}},  // above 8: an inner frame too
      {0x29, false, {L, L, S, S, S, S, S, S, F}}, {0x49, false, {L, L, S, S, L, L, L, L, F}},
      {0x60, false, {S, S, L, L, S, S, L, L, F}}, {0x69, false, {L, L, S, S, S, S, L, L, F}},
      {0x69, true, {S, S, S, S, S, S, S, S, F}},  // pressed: 0xAA
      {0x06, true, {S, S, L, L, F, F, F, F, F}},  // none of 0x99: as it is
  };
  for (const auto& c : cases) {
    // A new canvas for every case, so nothing is left over from the case before.
    Canvas dst(6, 6);
    ASSERT_TRUE(drawFrame3d(dst.dc, {0, 0, 6, 6}, c.edges, c.pressed));
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(GetPixel(dst.dc, pts[i][0], pts[i][1]), c.want[i])
          << std::hex << "edges " << c.edges << " pressed " << c.pressed << " point " << i;
    }
  }
  // The far corners belong to the bottom-right edge.
  Canvas dst(6, 6);
  drawFrame3d(dst.dc, {0, 0, 6, 6}, 0x01, false);
  EXPECT_EQ(GetPixel(dst.dc, 0, 0), kLight);
  EXPECT_EQ(GetPixel(dst.dc, 5, 0), kLight);
  EXPECT_EQ(GetPixel(dst.dc, 0, 5), kLight);
  // Drawn over the first frame on the same canvas, so every pixel checked here must be painted
  // again.
  drawFrame3d(dst.dc, {0, 0, 6, 6}, 0x08, false);
  EXPECT_EQ(GetPixel(dst.dc, 0, 0), kShadow);
  EXPECT_EQ(GetPixel(dst.dc, 5, 0), kShadow);
}

TEST(Drawing, DrawingOutsideABitmapIsClipped) {
  // The bitmap is 4 x 4. Only the part of each drawing inside it lands, and a drawing wholly
  // outside still succeeds and changes nothing.
  Canvas dst(4, 4);
  const HBRUSH red = CreateSolidBrush(0x0000FF);
  EXPECT_TRUE(FillRect(dst.dc, {2, 2, 100, 100}, red));
  EXPECT_TRUE(FillRect(dst.dc, {-50, -50, -1, -1}, red));
  const HPEN green = CreatePen(PS_SOLID, 1, 0x00FF00);
  SelectObject(dst.dc, green);
  MoveToEx(dst.dc, -10, 0);
  // The line from x = -10 to 100 turns all of row 0 green.
  EXPECT_TRUE(LineTo(dst.dc, 100, 0));
  // Single-pixel access outside the bitmap fails with CLR_INVALID instead of being clipped.
  EXPECT_EQ(SetPixel(dst.dc, 4, 0, 0xFF0000), CLR_INVALID);
  EXPECT_EQ(SetPixel(dst.dc, -1, 3, 0xFF0000), CLR_INVALID);
  EXPECT_EQ(GetPixel(dst.dc, 0, 4), CLR_INVALID);
  Canvas src(3, 3, std::vector<COLORREF>(9, 0xFFFFFF));
  // Placed at (-2, 3), the 3 x 3 white block covers only pixel (0, 3), the lone W in the expected
  // table.
  EXPECT_TRUE(BitBlt(dst.dc, -2, 3, 3, 3, src.dc, 0, 0, SRCCOPY));
  const COLORREF R = 0x0000FF, G = 0x00FF00, W = 0xFFFFFF;
  EXPECT_EQ(dst.pixels(), (std::vector<COLORREF>{G, G, G, G,  //
                                                 0, 0, 0, 0,  //
                                                 0, 0, R, R,  //
                                                 W, 0, R, R}));
  // Selecting 0 leaves the bitmap selected, since the deletion below still fails; the destructor
  // then frees the context before the bitmap.
  SelectObject(dst.dc, 0);
  EXPECT_FALSE(DeleteObject(dst.bitmap)) << "a selected bitmap is not deleted";
  DeleteObject(green);
  DeleteObject(red);
}

TEST(Drawing, MissingBitmapsLoadAsNothing) {
  testing::internal::CaptureStderr();
  // Asked for three times, a missing resource returns 0 each time but is reported on stderr once,
  // as the find/rfind check shows.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(LoadBitmap(nullptr, 9001), 0u);
  const std::string traced = testing::internal::GetCapturedStderr();
  EXPECT_NE(traced.find("9001"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("9001"), traced.rfind("9001")) << "traced once: " << traced;
  EXPECT_EQ(LoadBitmap(nullptr, 462), 0u);
  EXPECT_EQ(LoadImage(nullptr, 462, IMAGE_BITMAP, 32, 32, 0), 0u);
  Canvas dst(2, 2);
  // Drawing a null picture fails and leaves the canvas all 0.
  EXPECT_FALSE(drawTransparent(dst.dc, 0, 0, 0, kGrey));
  EXPECT_FALSE(drawEngraved(dst.dc, 0, 0, 0));
  EXPECT_EQ(dst.pixels(), std::vector<COLORREF>(4, 0));
}

// ---- Owner-drawn controls ----

struct Draw {
  // Holds what one WM_DRAWITEM reported: the control id, the control type, the item state and the
  // item rectangle.
  int id = 0;
  std::uint32_t type = 0;
  std::uint32_t state = 0;
  RECT rect;
};

// Each test gets a fresh dialog whose procedure logs every WM_DRAWITEM into draws and paints the
// item; the lambda captures this, so draws belongs to the fixture.
class OwnerDrawn : public ::testing::Test {
 protected:
  void SetUp() override {
    DialogTemplate t;
    t.cx = 200;
    t.cy = 150;
    t.style = WS_POPUP | WS_CAPTION;
    dlg = createDialogIndirect(t, 0, [this](HWND, std::uint32_t msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg != WM_DRAWITEM) return 0;
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      // The message's wParam must carry the same control id as the structure.
      EXPECT_EQ(wp, dis->CtlID);
      draws.push_back({static_cast<int>(dis->CtlID), dis->CtlType, dis->itemState, dis->rcItem});
      // Something to see: the whole item in a colour of its state, one
      // pixel at its far corner.
      const HBRUSH b = CreateSolidBrush((dis->itemState & ODS_DISABLED) ? 0x808080 : 0x00C000);
      FillRect(dis->hDC, dis->rcItem, b);
      DeleteObject(b);
      SetPixel(dis->hDC, dis->rcItem.right - 1, dis->rcItem.bottom - 1, 0x0000FF);
      return 1;
    });
    // Failing here aborts the test before it uses an invalid dialog.
    ASSERT_NE(dlg, 0u);
  }
  void TearDown() override {
    // Some tests destroy windows themselves, so the dialog is only destroyed if it still exists.
    if (isWindow(dlg)) destroyWindow(dlg);
  }
  void pump() {
    // Handles queued messages until none is left; owner drawing shows up only after this.
    while (pumpOneMessage()) {
    }
  }
  std::vector<Draw> drawn() {
    pump();
    // Empties the log as it returns it, so each check sees only the draws since the last call.
    return std::exchange(draws, {});
  }

  HWND dlg = 0;
  std::vector<Draw> draws;
};

TEST_F(OwnerDrawn, EachCauseDrawsOnceWithTheControlsState) {
  const HWND pic = createControl("STATIC", "LOCAL", SS_OWNERDRAW | WS_VISIBLE, {10, 10, 42, 42}, dlg, 1177);
  const HWND btn = createControl("BUTTON", "", BS_OWNERDRAW | WS_VISIBLE, {50, 10, 90, 30}, dlg, 1273);
  const HWND plain = createControl("STATIC", "text", SS_LEFT | WS_VISIBLE, {10, 50, 90, 60}, dlg, 5);
  ASSERT_NE(pic, 0u);
  ASSERT_NE(btn, 0u);
  // Creating the two owner-drawn controls draws each once; the plain static adds nothing.
  auto d = drawn();
  ASSERT_EQ(d.size(), 2u) << "creation";
  EXPECT_EQ(d[0].id, 1177);
  EXPECT_EQ(d[0].type, ODT_STATIC);
  // The item rectangle is in the control's own coordinates: {10, 10, 42, 42} gives 0..32 on both
  // axes.
  EXPECT_EQ(d[0].rect.right, 32);
  EXPECT_EQ(d[0].rect.bottom, 32);
  EXPECT_EQ(d[1].type, ODT_BUTTON);
  EXPECT_EQ(d[1].state, 0u);

  const struct {
    const char* cause;
    std::function<void()> act;
    HWND control;
    std::uint32_t state;
  } causes[] = {
      {"disable", [&] { enableWindow(pic, false); }, pic, ODS_DISABLED},
      {"enable", [&] { enableWindow(pic, true); }, pic, 0},
      {"text", [&] { setWindowText(pic, "LOCAL1"); }, pic, 0},
      {"invalidate", [&] { invalidateRect(pic, nullptr, true); }, pic, 0},
      {"redraw", [&] { redrawWindow(pic, nullptr, RDW_INVALIDATE); }, pic, 0},
      {"press", [&] { sendMessage(btn, BM_SETSTATE, 1, 0); }, btn, ODS_SELECTED},
      {"release", [&] { sendMessage(btn, BM_SETSTATE, 0, 0); }, btn, 0},
      {"resize",
       [&] {
         moveWindow(btn, {50, 10, 70, 25});
       },
       btn, 0},
      {"asked twice",
       [&] {
         invalidateRect(pic, nullptr, true);
         invalidateRect(pic, nullptr, false);
       },
       pic, 0},
  };
  // Each cause must give exactly one draw, of its own control, with the state it implies. Two
  // invalidations before a pump merge into one draw.
  for (const auto& c : causes) {
    c.act();
    d = drawn();
    ASSERT_EQ(d.size(), 1u) << c.cause;
    EXPECT_EQ(d[0].id, getDlgCtrlId(c.control)) << c.cause;
    EXPECT_EQ(d[0].state, c.state) << c.cause;
  }
  // A plain control is none of this.
  EXPECT_FALSE(invalidateRect(plain, nullptr, true));
  EXPECT_FALSE(controlRaster(plain).has_value());
  EXPECT_TRUE(drawn().empty());
}

TEST_F(OwnerDrawn, TheRasterIsTheControlsSizeAndHoldsTheDrawing) {
  const HWND pic = createControl("STATIC", "", SS_OWNERDRAW | WS_VISIBLE, {0, 0, 4, 3}, dlg, 7);
  drawn();
  auto r = controlRaster(pic);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->width, 4);
  ASSERT_EQ(r->height, 3);
  EXPECT_EQ(r->at(0, 0), 0x00C000u);
  EXPECT_EQ(r->at(3, 2), 0x0000FFu);

  // Resizing makes a raster of the new size, drawn again.
  moveWindow(pic, {0, 0, 6, 5});
  // The raster takes the new size as soon as the window moves, before any pump; the drawing into
  // it comes with the next pump.
  r = controlRaster(pic);
  EXPECT_EQ(r->width, 6);
  EXPECT_EQ(r->height, 5);
  ASSERT_EQ(drawn().size(), 1u);
  r = controlRaster(pic);
  EXPECT_EQ(r->at(5, 4), 0x0000FFu);
  // The old corner at (3, 2) is now covered by the green fill.
  EXPECT_EQ(r->at(3, 2), 0x00C000u);

  // Drawn now when asked to be.
  enableWindow(pic, false);
  // RDW_UPDATENOW paints inside the call, so draws is read directly without pumping. The pending
  // paint from disabling is used up by it, which is why the pump after it finds nothing.
  EXPECT_TRUE(redrawWindow(pic, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
  EXPECT_EQ(controlRaster(pic)->at(0, 0), 0x808080u);
  EXPECT_EQ(std::exchange(draws, {}).size(), 1u);
  EXPECT_TRUE(drawn().empty()) << "nothing left to paint";
  EXPECT_TRUE(destroyControl(pic));
  // Destroying the control takes its raster away.
  EXPECT_FALSE(controlRaster(pic).has_value());
}

TEST(OwnerDrawnAlone, WithNoOwnerDrawingItTheControlShowsTheDialogsFace) {
  // A template shown on its own: the dialog's procedure draws nothing.
  DialogTemplate t;
  t.cx = 100;
  t.cy = 60;
  t.style = WS_POPUP | WS_CAPTION;
  // The procedure returns 0 for every message, so no WM_DRAWITEM is handled.
  const HWND dlg = createDialogIndirect(t, 0, [](HWND, std::uint32_t, WPARAM, LPARAM) -> LRESULT { return 0; });
  ASSERT_NE(dlg, 0u);
  const HWND pic = createControl("STATIC", "LOCAL", SS_OWNERDRAW | WS_VISIBLE, {0, 0, 5, 4}, dlg, 1177);
  const HWND btn = createControl("BUTTON", "", BS_OWNERDRAW | WS_VISIBLE, {10, 0, 13, 2}, dlg, 1273);
  while (pumpOneMessage()) {
  }
  for (const HWND control : {pic, btn}) {
    const auto r = controlRaster(control);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pixels,
              std::vector<COLORREF>(static_cast<std::size_t>(r->width * r->height), GetSysColor(COLOR_BTNFACE)));
  }
  // A raster made again for a new size starts the same way.
  moveWindow(pic, {0, 0, 7, 6});
  while (pumpOneMessage()) {
  }
  // 7 x 6 = 42 pixels, all the dialog face colour.
  EXPECT_EQ(controlRaster(pic)->pixels, std::vector<COLORREF>(42, GetSysColor(COLOR_BTNFACE)));
  destroyWindow(dlg);
}

TEST_F(OwnerDrawn, AStyleChangeToOwnerDrawnGivesARaster) {
  const HWND pic = createControl("STATIC", "", SS_LEFT | WS_VISIBLE, {0, 0, 8, 8}, dlg, 9);
  EXPECT_TRUE(drawn().empty());
  // WS_CHILD is kept in the new style; turning the style owner-drawn makes an 8 x 8 raster and one
  // draw.
  setWindowLong(pic, GWL_STYLE, static_cast<LPARAM>(SS_OWNERDRAW | WS_VISIBLE | WS_CHILD));
  const auto d = drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(controlRaster(pic)->width, 8);
}

}  // namespace

namespace {

TEST(MaskedImageLists, PicturesAreCopiedWithTheirMaskColour) {
  const HIMAGELIST list = imageListCreate(2, 1);
  const std::vector<COLORREF> px{0x000000, 0x00FF00};
  const HBITMAP b = CreateBitmap(2, 1, 1, 32, px.data());
  // A null bitmap or a null list is refused with -1.
  EXPECT_EQ(imageListAddMasked(list, 0, 0), -1);
  EXPECT_EQ(imageListAddMasked(0, b, 0), -1);
  // Indexes come back in order, 0 then 1; the mask 0xFF000000 is read back as 0, so only its low
  // 24 bits are kept.
  ASSERT_EQ(imageListAddMasked(list, b, 0xFF000000), 0);
  ASSERT_EQ(imageListAddMasked(list, b, 0x00FF00), 1);
  DeleteObject(b);  // the list keeps its own copy
  const auto first = imageListPicture(list, 0), second = imageListPicture(list, 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->raster.pixels, px);
  EXPECT_EQ(first->mask, 0u);
  EXPECT_EQ(second->mask, 0x00FF00u);
  EXPECT_EQ(imageListCount(list), 2);
  // An index past the last picture gives an empty result.
  EXPECT_FALSE(imageListPicture(list, 2));
  EXPECT_TRUE(imageListDestroy(list));
}

}  // namespace
