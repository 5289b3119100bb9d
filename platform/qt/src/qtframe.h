#pragma once
// The peers of frames and menus (qtframe.cpp), for the screen's peers
// (qtscreen.cpp): a frame is a QMainWindow whose central widget holds the
// frame's children, its menu bar a QMenuBar, a context menu a QMenu.
#include <QWidget>

#include "plat/ui_input.h"

namespace plat::qt::detail {

QWidget* makeFrameWidget(HWND frame);
// Where a window's children go: a frame's central widget, else the widget.
QWidget* clientWidgetOf(QWidget* w);
// A frame's state told to its widget.
void syncFrame(HWND frame, QWidget* w, Change what);
// Change::Menu of a window that is no frame: its context menu opened or
// ended.
void syncContextMenu(HWND owner);

}  // namespace plat::qt::detail
