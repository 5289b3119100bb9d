// Rasters of the model as Qt images.
#include "qtraster.h"

namespace plat::qt {

// Reads the pixels row by row, advancing the source pointer by width each row, so pixels must hold
// at least width times height entries; a zero or negative size gives a null image.
QImage rasterImage(const Raster& raster) {
  if (raster.width <= 0 || raster.height <= 0) return {};
  QImage img(raster.width, raster.height, QImage::Format_RGB32);
  const COLORREF* in = raster.pixels.data();
  for (int y = 0; y < raster.height; ++y, in += raster.width) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    // 0x00BBGGRR to 0xFFRRGGBB: red and blue change places.
    for (int x = 0; x < raster.width; ++x) {
      const COLORREF c = in[x];
      // For example c = 0x00332211 becomes 0xFF112233, with alpha forced to opaque.
      line[x] = 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
    }
  }
  return img;
}

QImage controlImage(HWND hwnd) {
  const auto r = controlRaster(hwnd);
  return r ? rasterImage(*r) : QImage();
}

QIcon maskedIcon(HIMAGELIST list, int index) {
  const auto p = imageListPicture(list, index);
  if (!p || p->raster.width <= 0 || p->raster.height <= 0) return {};
  QImage img(p->raster.width, p->raster.height, QImage::Format_ARGB32);
  for (int y = 0; y < p->raster.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < p->raster.width; ++x) {
      const COLORREF c = p->raster.at(x, y);
      // Only a pixel exactly equal to the mask colour turns fully transparent; a colour one step
      // off it stays opaque.
      line[x] = c == p->mask ? qRgba(0, 0, 0, 0) : qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
    }
  }
  return QIcon(QPixmap::fromImage(img));
}

}  // namespace plat::qt
