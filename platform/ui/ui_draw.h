#pragma once
// The model's side of owner-drawn controls: the raster a control owns and
// the hooks the window model calls.
#include <cstdint>
#include <memory>
#include <optional>

#include "plat/gdi.h"

namespace plat::detail {

struct Bitmap;

struct OwnerDraw {
  std::shared_ptr<Bitmap> raster;
  bool paintPending = false;
  bool pushed = false;
};

struct UiWindow;
bool isOwnerDrawn(const UiWindow& w);
// After a change the peers are told of: an owner-drawn control is sized
// and marked for painting.
void ownerDrawChanged(HWND hwnd, Change what);
// Messages an owner-drawn control takes before its class: its paint and
// its pressed state. nullopt for the others.
std::optional<LRESULT> ownerDrawMessage(UiWindow& w, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

}  // namespace plat::detail
