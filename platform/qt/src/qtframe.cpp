// Frames and menus on the screen: a QMainWindow for each frame, its menu
// bar built from the model's menu, WM_INITMENUPOPUP before each pop-up
// shows (the pop-up is then built again from what the owner left), and a
// QMenu for the context menu a thread has open. A chosen action enters the
// model through userChooseMenuItem, which checks the menu as it is then:
// an action the screen still shows enabled but the model greyed sends
// nothing.
#include "qtframe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <unordered_map>

#include "plat/qtscreen.h"
#include "plat/qtwidgets.h"
#include "plat/ui_frame.h"
#include "plat/ui_input.h"
#include "plat/ui_menu.h"

namespace plat::qt {

namespace {

QString menuText(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

int g_frameSyncing = 0;
// While the owner prepares a pop-up the screen is showing, the bar is not
// built again under it (the pop-up is refilled right after).
int g_preparing = 0;
struct FrameSyncing {
  FrameSyncing() { ++g_frameSyncing; }
  ~FrameSyncing() { --g_frameSyncing; }
};

class FrameWidget : public QMainWindow {
 public:
  explicit FrameWidget(HWND h) : hwnd_(h) {
    auto* client = new QWidget(this);
    client->setObjectName("zanFrameClient");
    setCentralWidget(client);
  }
  HWND hwnd() const { return hwnd_; }

 protected:
  // An activated frame whose keyboard is nowhere inside it gives it to its
  // view, as a frame does on Windows: the list takes the keys at once.
  bool event(QEvent* e) override {
    const bool r = QMainWindow::event(e);
    if (e->type() == QEvent::WindowActivate && g_frameSyncing == 0) {
      HWND focus = getFocus();
      HWND inside = focus;
      while (inside != 0 && inside != hwnd_) inside = getParent(inside);
      if (inside == 0)
        if (const HWND view = getDlgItem(hwnd_, kFrameViewId); view != 0 && userFocus(view)) focus = view;
      QWidget* w = widgetOf(focus);
      if (w && w->window() == this && w->isVisible() && w->isEnabled() && QApplication::focusWidget() != w)
        w->setFocus(Qt::ActiveWindowFocusReason);
    }
    return r;
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    userClose(hwnd_);
  }
  // The window manager moved or resized the window: the model learns its
  // client area's new place. The model's own placing (while syncing) is not
  // told back, so nothing bounces between the two.
  void moveEvent(QMoveEvent* e) override {
    QMainWindow::moveEvent(e);
    placed();
  }
  void resizeEvent(QResizeEvent* e) override {
    QMainWindow::resizeEvent(e);
    placed();
  }

 private:
  void placed() {
    if (g_frameSyncing || !isVisible() || isMinimized()) return;
    const auto v = viewWindow(hwnd_);
    if (!v || v->minimized) return;
    const int bar = v->menu ? menuBarHeight() : 0;
    const QRect g = geometry();
    userPlaceWindow(hwnd_, {g.x(), g.y() + bar, g.x() + g.width(), g.y() + g.height()});
  }

  HWND hwnd_;
};

// Fills a QMenu with the model menu's items; each pop-up inside is filled
// when it is about to show, after its owner heard of it.
void fillMenu(QMenu* qm, HWND owner, HMENU menu);

QAction* addItem(QWidget* to, HWND owner, const MenuItemView& it, HMENU parent, int index) {
  if (it.separator) {
    auto* sep = new QAction(to);
    sep->setSeparator(true);
    to->addAction(sep);
    return sep;
  }
  if (it.popup) {
    auto* sub = new QMenu(menuText(it.text), to);
    sub->setEnabled(it.enabled);
    const HMENU popup = it.popup;
    (void)parent;
    QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, owner, popup, index] {
      if (g_frameSyncing) return;
      ++g_preparing;
      userOpenMenuPopup(owner, popup, index);
      --g_preparing;
      fillMenu(sub, owner, popup);
    });
    fillMenu(sub, owner, popup);
    to->addAction(sub->menuAction());
    return sub->menuAction();
  }
  auto* a = new QAction(menuText(it.text), to);
  a->setEnabled(it.enabled);
  a->setCheckable(it.checked);
  a->setChecked(it.checked);
  a->setData(QVariant::fromValue(it.id));
  const std::uint32_t id = it.id;
  QObject::connect(a, &QAction::triggered, a, [owner, id] { userChooseMenuItem(owner, id); });
  to->addAction(a);
  return a;
}

void fillMenu(QMenu* qm, HWND owner, HMENU menu) {
  const FrameSyncing s;
  for (QAction* a : qm->actions()) {
    qm->removeAction(a);
    if (a->menu()) a->menu()->deleteLater();
    a->deleteLater();
  }
  const auto items = viewMenu(menu);
  if (!items) return;
  for (std::size_t i = 0; i < items->size(); ++i) addItem(qm, owner, (*items)[i], menu, static_cast<int>(i));
}

void fillBar(FrameWidget* f, HMENU bar) {
  const FrameSyncing s;
  QMenuBar* mb = f->menuBar();
  for (QAction* a : mb->actions()) {
    mb->removeAction(a);
    if (a->menu()) a->menu()->deleteLater();
    a->deleteLater();
  }
  const auto items = bar ? viewMenu(bar) : std::nullopt;
  mb->setVisible(items.has_value());
  if (!items) return;
  for (std::size_t i = 0; i < items->size(); ++i) addItem(mb, f->hwnd(), (*items)[i], bar, static_cast<int>(i));
}

// The context menus open on screen, by owner.
std::unordered_map<HWND, QPointer<QMenu>> g_contextMenus;

}  // namespace

namespace detail {

QWidget* makeFrameWidget(HWND frame) { return new FrameWidget(frame); }

QWidget* clientWidgetOf(QWidget* w) {
  if (auto* f = dynamic_cast<FrameWidget*>(w)) return f->centralWidget();
  return w;
}

void syncFrame(HWND h, QWidget* w, Change what) {
  auto* f = dynamic_cast<FrameWidget*>(w);
  const auto v = viewWindow(h);
  if (!f || !v) return;
  const FrameSyncing s;
  switch (what) {
    case Change::Text:
      f->setWindowTitle(menuText(v->text));
      break;
    case Change::Geometry: {
      const Rect client = getClientRect(h);
      const Rect origin = clientToScreen(h, {0, 0, 0, 0});
      const int bar = v->menu ? menuBarHeight() : 0;
      const QRect g(origin.left, origin.top - bar, client.width(), client.height() + bar);
      if (f->geometry() != g) f->setGeometry(g);
      break;
    }
    case Change::Visible:
      if (!v->visible) {
        f->hide();
      } else if (v->minimized) {
        f->showMinimized();
      } else {
        if (f->isMinimized()) f->showNormal();
        f->show();
        if (getForegroundWindow() == h) {
          f->raise();
          f->activateWindow();
        }
      }
      break;
    case Change::Enabled:
      f->setEnabled(v->enabled);
      break;
    case Change::Menu:
      if (!g_preparing) fillBar(f, v->menu);
      syncContextMenu(h);
      break;
    case Change::Image: {
      // The icons are the other peers' to draw; the window shows the big one.
      const std::string p = imagePath(v->icons[ICON_BIG] ? v->icons[ICON_BIG] : v->icons[ICON_SMALL]);
      if (!p.empty()) f->setWindowIcon(QIcon(menuText(p)));
      break;
    }
    default:
      break;
  }
}

void syncContextMenu(HWND owner) {
  const auto open = trackedMenu();
  QPointer<QMenu>& shown = g_contextMenus[owner];
  if (!open || open->owner != owner) {
    if (shown) {
      QMenu* m = shown;
      shown = nullptr;
      m->hide();
      m->deleteLater();
    }
    return;
  }
  if (shown) return;
  auto* m = new QMenu(widgetOf(owner));
  m->setAttribute(Qt::WA_DeleteOnClose, false);
  fillMenu(m, owner, open->menu);
  shown = m;
  // Qt hides the menu before it reports the triggered action: the menu is
  // dismissed only once that report had its turn.
  QObject::connect(m, &QMenu::aboutToHide, m, [owner] {
    QTimer::singleShot(0, qApp, [owner] {
      if (const auto still = trackedMenu(); still && still->owner == owner) userCancelMenu();
    });
  });
  m->popup(QPoint(open->x, open->y));
}

}  // namespace detail

namespace {

// The window's picture with the open menu drawn where it shows; where the
// menu reaches beyond the window, on white.
bool saveWithMenu(QWidget* window, QMenu* menu, const std::string& pngPath) {
  const QPixmap windowShot = window->grab();
  const QPixmap menuShot = menu->grab();
  const QPoint at = menu->pos() - window->pos();
  QPixmap canvas(std::max(windowShot.width(), at.x() + menuShot.width()),
                 std::max(windowShot.height(), at.y() + menuShot.height()));
  canvas.fill(Qt::white);
  {
    QPainter p(&canvas);
    p.drawPixmap(0, 0, windowShot);
    p.drawPixmap(at, menuShot);
  }
  return canvas.save(menuText(pngPath), "PNG");
}

}  // namespace

bool renderFrameWithMenu(HWND frame, int popupIndex, const std::string& pngPath) {
  auto* f = dynamic_cast<FrameWidget*>(widgetOf(frame));
  if (!f) return false;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  const QList<QAction*> bar = f->menuBar()->actions();
  if (popupIndex < 0 || popupIndex >= bar.size() || !bar[popupIndex]->menu()) return false;
  QMenu* popup = bar[popupIndex]->menu();
  const QRect item = f->menuBar()->actionGeometry(bar[popupIndex]);
  popup->popup(f->menuBar()->mapToGlobal(item.bottomLeft()));
  QCoreApplication::processEvents();
  const bool saved = saveWithMenu(f, popup, pngPath);
  popup->hide();
  return saved;
}

bool renderWindowWithOpenMenu(HWND hwnd, const std::string& pngPath) {
  QWidget* w = widgetOf(hwnd);
  if (!w) return false;
  QCoreApplication::processEvents();
  QMenu* shown = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMenu*>(top); m && m->isVisible()) shown = m;
  return shown && saveWithMenu(w, shown, pngPath);
}

}  // namespace plat::qt
