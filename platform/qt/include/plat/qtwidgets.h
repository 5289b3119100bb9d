#pragma once
// The widget of a model window, for Qt programs (the render tool) and the
// peers' tests. This header brings Qt with it; the system's code never
// includes it.
#include <QWidget>

#include "plat/window.h"

namespace plat::qt {

// Null when the window has no widget (no Screen, or another thread's).
QWidget* widgetOf(HWND hwnd);

}  // namespace plat::qt
