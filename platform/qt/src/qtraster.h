#pragma once
// Rasters of the model as Qt images: an owner-drawn control's peer shows
// its control's raster, an image list's entry its masked picture.
#include <QIcon>
#include <QImage>

#include "plat/gdi.h"

namespace plat::qt {

// The raster as an opaque 32-bit image; a null image for none.
QImage rasterImage(const Raster& raster);
// The control's raster; a null image when it is no owner-drawn control.
QImage controlImage(HWND hwnd);
// An image list's picture made from a bitmap, its mask colour transparent;
// a null icon for none.
QIcon maskedIcon(HIMAGELIST list, int index);

}  // namespace plat::qt
