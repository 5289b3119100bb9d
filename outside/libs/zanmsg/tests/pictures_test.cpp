// The pictures of the language libraries: every language names the same
// files, each decodes at the size and over the background its drawing
// expects, and the connection states differ at a glance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plat/gdi.h"
#include "plat/resource.h"

namespace {

plat::Module pictureLibrary(const char* name) { return plat::Module(std::string(ZAN_INSTALL_DIR) + "/" + name); }

TEST(Pictures, EveryLanguageNamesTheSamePictures) {
  const auto english = pictureLibrary("zanmsg.so");
  const auto base = plat::moduleResources(english.get());
  ASSERT_NE(base, nullptr);
  for (const char* name : {"zanmsg_fr.so", "zanmsg_de.so"}) {
    const auto lib = pictureLibrary(name);
    const auto res = plat::moduleResources(lib.get());
    ASSERT_NE(res, nullptr) << name;
    EXPECT_EQ(res->bitmaps, base->bitmaps) << name;
    EXPECT_EQ(res->icons, base->icons) << name;
  }
}

TEST(Pictures, StatusPicturesAre32SquareOverLightGrey) {
  const auto lib = pictureLibrary("zanmsg_de.so");
  for (const std::uint32_t id : {462u, 463u, 464u, 465u, 466u, 467u, 468u, 470u, 471u, 472u}) {
    const plat::HBITMAP b = plat::LoadBitmap(lib.get(), id);
    ASSERT_NE(b, 0u) << id;
    const auto r = plat::bitmapRaster(b);
    EXPECT_EQ(r->width, 32) << id;
    EXPECT_EQ(r->height, 32) << id;
    EXPECT_EQ(r->at(0, 0), 0xC0C0C0u) << id;
    plat::DeleteObject(b);
  }
}

// How many pixels two pictures of one size differ in.
int differing(const plat::Raster& a, const plat::Raster& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
  return n;
}

TEST(Pictures, ConnectionImagesAreMaskedByBlackAndDifferAtAGlance) {
  const auto lib = pictureLibrary("zanmsg.so");
  const std::uint32_t large[] = {261, 263, 268, 270, 272}, small[] = {262, 264, 269, 271, 273};
  for (const auto& [ids, size] : {std::pair{large, 32}, std::pair{small, 16}}) {
    std::vector<plat::Raster> pics;
    for (int i = 0; i < 5; ++i) {
      const plat::HBITMAP b = plat::LoadBitmap(lib.get(), ids[i]);
      ASSERT_NE(b, 0u) << ids[i];
      pics.push_back(*plat::bitmapRaster(b));
      plat::DeleteObject(b);
      EXPECT_EQ(pics.back().width, size);
      EXPECT_EQ(pics.back().at(0, size - 1), 0u) << "a corner is the mask colour";
    }
    // Every two states differ in at least a tenth of the picture.
    for (int i = 0; i < 5; ++i)
      for (int j = i + 1; j < 5; ++j)
        EXPECT_GT(differing(pics[i], pics[j]), size * size / 10) << ids[i] << " " << ids[j];
  }
}

TEST(Pictures, IconsLoadAtBothSizes) {
  const auto lib = pictureLibrary("zanmsg_fr.so");
  for (const std::uint32_t id : {456u, 1261u, 240u}) {
    for (const int size : {32, 16}) {
      const plat::HGDIOBJ icon = plat::LoadImage(lib.get(), id, plat::IMAGE_ICON, size, size, 0);
      ASSERT_NE(icon, 0u) << id;
      plat::BITMAP bm;
      ASSERT_TRUE(plat::GetObject(icon, &bm));
      EXPECT_EQ(bm.bmWidth, size);
      plat::DeleteObject(icon);
    }
  }
}

}  // namespace
