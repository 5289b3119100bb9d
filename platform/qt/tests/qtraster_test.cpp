// Owner-drawn controls on screen: the peer shows the model's raster, and
// shows it again when it is drawn again.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "plat/gdi.h"
#include "plat/qtscreen.h"
#include "plat/qtwidgets.h"
#include "plat/resource.h"

using namespace plat;

namespace {

// Kept in static storage so the arguments handed to each qt::Screen stay valid for as long as it
// exists; there is one argument, the program name.
int g_rasterArgc = 1;
char g_rasterArg0[] = "qtscreen_tests";
char* g_rasterArgv[] = {g_rasterArg0, nullptr};

// RGB32 stores every pixel with full alpha, so a grabbed pixel can be compared with a colour built
// from red, green and blue alone.
QImage opaque(const QImage& img) { return img.convertToFormat(QImage::Format_RGB32); }

// A dialog whose owner-drawn controls fill themselves with *colour* (read at
// each drawing), then draw what *also* adds.
HWND colourDialog(const COLORREF& colour, std::function<void(HDC)> also = {}) {
  DialogTemplate t;
  t.cx = 120;
  t.cy = 60;
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  // *colour* is captured by reference, so every WM_DRAWITEM fills with the value it holds at that
  // moment, and the caller must keep it alive as long as the dialog; *also* is copied. WM_DRAWITEM
  // is answered 1 and every other message 0.
  return createDialogIndirect(t, 0, [&colour, also](HWND, std::uint32_t msg, WPARAM, LPARAM lp) -> LRESULT {
    if (msg != WM_DRAWITEM) return 0;
    const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    // A new brush for each drawing, deleted straight after, because the colour may change between
    // drawings.
    const HBRUSH b = CreateSolidBrush(colour);
    FillRect(dis->hDC, dis->rcItem, b);
    DeleteObject(b);
    if (also) also(dis->hDC);
    return 1;
  });
}

TEST(OwnerDrawnPeer, TheGrabOfAnOwnerDrawnControlIsItsRaster) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qt::Screen screen(g_rasterArgc, g_rasterArgv);
  COLORREF colour = 0x00C000;
  // The frame in the top-left corner and the single pixel in the last corner make the raster
  // uneven, so the comparison below checks where things are, not just one colour.
  const HWND dlg = colourDialog(colour, [](HDC dc) {
    drawFrame3d(dc, {0, 0, 16, 8}, 0x69, false);
    SetPixel(dc, 31, 31, 0x0000FF);
  });
  ASSERT_NE(dlg, 0u);
  // The rectangle is left, top, right, bottom, so the control is 32 x 32: that is the grab size
  // asserted below, and (31, 31) is its bottom-right pixel.
  const HWND pic = createControl("STATIC", "LOCAL", SS_OWNERDRAW | WS_VISIBLE, {8, 8, 40, 40}, dlg, 1177);
  // The first colour is the one the dialog already has; the second shows that a redraw reaches the
  // screen with the new fill.
  for (const COLORREF c : {COLORREF{0x00C000}, COLORREF{0x123456}}) {
    colour = c;
    // The repaint goes through the event loop before the model's raster and the widget are read.
    invalidateRect(pic, nullptr, true);
    QApplication::processEvents();
    QApplication::processEvents();
    auto* w = qt::widgetOf(pic);
    ASSERT_NE(w, nullptr);
    const auto r = controlRaster(pic);
    ASSERT_TRUE(r);
    // (20, 20) is inside the fill, away from the frame in the top-left corner and from the pixel
    // at (31, 31).
    ASSERT_EQ(r->at(20, 20), c);
    const QImage grabbed = opaque(w->grab().toImage());
    ASSERT_EQ(grabbed.size(), QSize(32, 32));
    int differ = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const QRgb q = grabbed.pixel(x, y);
        // Each grabbed pixel is packed into a COLORREF again, so it can be compared directly with
        // the model's raster.
        if (RGB(static_cast<std::uint8_t>(qRed(q)), static_cast<std::uint8_t>(qGreen(q)),
                static_cast<std::uint8_t>(qBlue(q))) != r->at(x, y))
          ++differ;
      }
    EXPECT_EQ(differ, 0) << std::hex << c;
  }
  destroyWindow(dlg);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    // Returning false lets every paint event still reach the label; the filter only counts them.
    return false;
  }
};

void settle() {
  // Three passes of the loop, enough here for an invalidation to end up as a painted peer.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A picture that flips between two drawings shows each through one pixmap,
// made the first time; drawn again as it is, it is not painted again; its
// label, covered by the raster, leaves nothing beneath it to be painted.
TEST(OwnerDrawnPeer, AnAnimatedPictureReusesItsPixmapsAndRepaintsOnlyWhatChanged) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qt::Screen screen(g_rasterArgc, g_rasterArgv);
  COLORREF colour = 0;
  const HWND dlg = colourDialog(colour);
  const HWND pic = createControl("STATIC", "", SS_OWNERDRAW | WS_VISIBLE, {8, 8, 40, 40}, dlg, 1177);
  auto* label = qobject_cast<QLabel*>(qt::widgetOf(pic));
  ASSERT_NE(label, nullptr);
  PaintCounter counter;
  label->installEventFilter(&counter);
  // Draws c, then looks at the label (a grab paints it too: not counted).
  int paintsBeforeGrab = 0;
  // The paints made by the grab are taken back out of the count. The pixmap's cache key is
  // returned, so equal keys mean the same pixmap was shown again.
  const auto show = [&](COLORREF c) {
    colour = c;
    invalidateRect(pic, nullptr, true);
    settle();
    paintsBeforeGrab = counter.paints;
    EXPECT_EQ(opaque(label->grab().toImage()).pixel(5, 5), qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
    counter.paints = paintsBeforeGrab;
    return label->pixmap().cacheKey();
  };
  const COLORREF a = 0x00C000, b = 0x123456;
  const qint64 keyA = show(a);
  const qint64 keyB = show(b);
  EXPECT_NE(keyA, keyB);
  EXPECT_EQ(show(a), keyA) << "a raster seen before shows its pixmap again";
  EXPECT_EQ(show(b), keyB);
  // Counted after a→b→a→b. The next line shows b again, which must add no paint, while the a that
  // follows it must add one.
  const int paints = counter.paints;
  EXPECT_GT(paints, 0);
  EXPECT_EQ(show(b), keyB);
  EXPECT_EQ(counter.paints, paints) << "the same raster again is not painted again";
  EXPECT_EQ(show(a), keyA);
  EXPECT_GT(counter.paints, paints);

  // Qt::WA_OpaquePaintEvent tells Qt that the widget paints every one of its pixels, so Qt draws
  // no background beneath it.
  EXPECT_TRUE(label->testAttribute(Qt::WA_OpaquePaintEvent));
  enableWindow(pic, false);
  EXPECT_FALSE(label->testAttribute(Qt::WA_OpaquePaintEvent)) << "a disabled look is the style's, not the raster's";
  enableWindow(pic, true);
  settle();
  EXPECT_TRUE(label->testAttribute(Qt::WA_OpaquePaintEvent));
  // 48 x 40 now, larger than the 32 x 32 raster, until the next drawing makes a pixmap of the new
  // size.
  moveWindow(pic, {8, 8, 56, 48});
  EXPECT_FALSE(label->testAttribute(Qt::WA_OpaquePaintEvent)) << "the old raster does not cover the larger label";
  settle();
  EXPECT_EQ(label->pixmap().size(), QSize(48, 40));
  EXPECT_TRUE(label->testAttribute(Qt::WA_OpaquePaintEvent));
  label->removeEventFilter(&counter);
  destroyWindow(dlg);
}

TEST(OwnerDrawnPeer, AListViewShowsItsItemsMaskedPicture) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qt::Screen screen(g_rasterArgc, g_rasterArgv);
  DialogTemplate t;
  t.cx = 200;
  t.cy = 120;
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  const HWND dlg = createDialogIndirect(t, 0, {});
  const HWND lv = createControl("SysListView32", "", LVS_ICON | WS_VISIBLE, {0, 0, 200, 100}, dlg, 40);
  // A 4 x 4 picture: black (the mask) around a red middle.
  std::vector<COLORREF> px(16, 0);
  // Indices 5, 6, 9 and 10 are the middle 2 x 2 of the 4 x 4 grid. Red is the low byte of a
  // COLORREF, so 0x0000FF shows as qRgb(255, 0, 0) below.
  for (const int i : {5, 6, 9, 10}) px[static_cast<std::size_t>(i)] = 0x0000FF;
  const HBITMAP b = CreateBitmap(4, 4, 1, 32, px.data());
  const HIMAGELIST list = imageListCreate(4, 4);
  // Black (0) is the mask colour; the first picture added gets index 0.
  ASSERT_EQ(imageListAddMasked(list, b, 0), 0);
  DeleteObject(b);
  ASSERT_TRUE(imageListPicture(list, 0));
  EXPECT_EQ(imageListCount(list), 1);
  sendMessage(lv, LVM_SETIMAGELIST, LVSIL_NORMAL, static_cast<LPARAM>(list));
  LVITEM it;
  it.mask = LVIF_TEXT | LVIF_IMAGE;
  char name[] = "Office";
  it.pszText = name;
  it.iImage = 0;
  sendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
  QApplication::processEvents();
  auto* w = qobject_cast<QListWidget*>(qt::widgetOf(lv));
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->count(), 1);
  // ARGB32 keeps the alpha channel, so the masked corner can be read as transparent.
  const QImage icon = w->item(0)->icon().pixmap(QSize(4, 4)).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(icon.size(), QSize(4, 4));
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "the mask colour shows nothing";
  EXPECT_EQ(icon.pixel(1, 1), qRgb(255, 0, 0));
  destroyWindow(dlg);
  EXPECT_TRUE(imageListDestroy(list));
  // Once the list is destroyed, its handle no longer yields a picture.
  EXPECT_FALSE(imageListPicture(list, 0));
}

}  // namespace
