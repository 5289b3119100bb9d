// The screen: a Qt widget for each model window, kept in step with the
// model; input from the widgets into the model's user-action entry points;
// the answering point on screen; the thread's queue served from Qt's loop.
#include "plat/qtscreen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionViewItem>
#include <QTextLayout>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "plat/message.h"
#include "plat/qtwidgets.h"
#include "plat/ui_answer.h"
#include "plat/ui_input.h"
#include "qtraster.h"
#include "qtframe.h"

namespace plat::qt {

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u8(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The text as drawn: '&' marks a mnemonic, "&&" is an ampersand.
QString drawnText(const std::string& text) {
  QString out;
  const QString t = qs(text);
  for (qsizetype i = 0; i < t.size(); ++i) {
    if (t[i] == '&' && i + 1 < t.size()) ++i;
    out += t[i];
  }
  return out;
}

// The model window a focused widget shows; 0 for a window of Qt's own (a
// message box over a dialog, the file dialog).
HWND focusedWindowOf(const QWidget* w) {
  for (; w != nullptr; w = w->parentWidget()) {
    const QVariant v = w->property("zanHwnd");
    if (v.isValid()) return v.value<HWND>();
    if (w->isWindow()) return 0;
  }
  return 0;
}

class Peers;
Peers* g_peers = nullptr;  // the GUI thread's
bool peersSyncing();

// The model's focus is where the screen's is: what Enter presses is the
// button the person sees focused.
HWND followScreenFocus(HWND fallback) {
  const HWND focus = focusedWindowOf(QApplication::focusWidget());
  if (focus == 0) return fallback;
  if (getFocus() != focus) userFocus(focus);
  return focus;
}

void focusModelControlIn(QWidget* window);

// A dialog's keys and close box go to the model, which decides.
class DialogWidget : public QDialog {
 public:
  DialogWidget(HWND h, QWidget* parent) : QDialog(parent), hwnd_(h) {}

 protected:
  // The keyboard starts where the model put its focus (a page's first
  // field), not at Qt's first widget.
  bool event(QEvent* e) override {
    const bool r = QDialog::event(e);
    if (e->type() == QEvent::WindowActivate) focusModelControlIn(this);
    return r;
  }
  // Tab and Shift+Tab walk the model's tab stops, not Qt's widget order.
  // Qt's own moves (a focused widget being hidden while the model changes
  // the screen) stay Qt's.
  bool focusNextPrevChild(bool next) override {
    if (peersSyncing()) return QDialog::focusNextPrevChild(next);
    const HWND target = followScreenFocus(hwnd_);
    const bool shift = (getKeyState(VK_SHIFT) & 0x8000) != 0;
    userSetKeyState(VK_SHIFT, !next);
    userKey(target, VK_TAB);
    userSetKeyState(VK_SHIFT, shift);
    return true;
  }
  void keyPressEvent(QKeyEvent* e) override {
    const HWND target = followScreenFocus(hwnd_);
    switch (e->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter: userKey(target, VK_RETURN); return;
      case Qt::Key_Escape: userKey(target, VK_ESCAPE); return;
      case Qt::Key_F1: userHelp(target); return;
      default: QDialog::keyPressEvent(e);
    }
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    userClose(hwnd_);
  }

 private:
  HWND hwnd_;
};

// A list view's keys and context menu go to the model, which notifies the
// list's owner; the right button first selects the item under it there.
class ListInput : public QObject {
 public:
  ListInput(HWND h, QAbstractItemView* view) : QObject(view), hwnd_(h), view_(view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (peersSyncing()) return false;
    if (e->type() == QEvent::KeyPress) {
      const auto* k = static_cast<QKeyEvent*>(e);
      switch (k->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return userKey(hwnd_, VK_RETURN);
        case Qt::Key_Delete: return userKey(hwnd_, VK_DELETE);
        // Help and the keyboard's way to the context menu are the model's,
        // in a dialog or not.
        case Qt::Key_F1: return userHelp(hwnd_);
        case Qt::Key_F10:
          if (k->modifiers() & Qt::ShiftModifier) return userContextMenuKey(hwnd_, true);
          return false;
        default: return false;
      }
    }
    if (e->type() == QEvent::ContextMenu) {
      auto* c = static_cast<QContextMenuEvent*>(e);
      if (c->reason() != QContextMenuEvent::Mouse) return userContextMenuKey(hwnd_, false);
      const QPoint at = watched == view_->viewport() ? c->pos() : view_->viewport()->mapFrom(view_, c->pos());
      return userRightClick(hwnd_, view_->indexAt(at).row());
    }
    return false;
  }

 private:
  HWND hwnd_;
  QAbstractItemView* view_;
};

// Opening the list is the model's CBN_DROPDOWN first.
class ComboWidget : public QComboBox {
 public:
  ComboWidget(HWND h, QWidget* parent) : QComboBox(parent), hwnd_(h) {}
  void showPopup() override;
  void hidePopup() override;

 private:
  HWND hwnd_;
};

class UpDownWidget : public QWidget {
 public:
  UpDownWidget(HWND h, QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (const int delta : {1, -1}) {
      auto* b = new QToolButton(this);
      b->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      QObject::connect(b, &QToolButton::clicked, this, [h, delta] { userSpin(h, delta); });
      l->addWidget(b);
    }
  }
};

// A list view in its icon and list modes; it lends the item options it
// paints with to the check that its labels fit.
class ListViewWidget : public QListWidget {
 public:
  using QListWidget::QListWidget;
  QStyleOptionViewItem itemOption(int row) const {
    QStyleOptionViewItem o;
    initViewItemOption(&o);
    const QListWidgetItem* it = item(row);
    o.index = indexFromItem(it);
    o.rect = visualRect(o.index);
    o.text = it->text();
    o.features |= QStyleOptionViewItem::HasDisplay;
    o.icon = it->icon();
    if (!o.icon.isNull()) {
      // What the item's delegate paints: the picture at its own size.
      o.features |= QStyleOptionViewItem::HasDecoration;
      o.decorationSize = o.icon.actualSize(o.decorationSize, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
    return o;
  }
};

class Peers : public WindowPeers {
 public:
  void changed(const WindowChange& c) override {
    if (QThread::currentThread() != qApp->thread()) return;  // windows of other threads stay off screen
    if (c.what == Change::Created) {
      create(c.hwnd);
      return;
    }
    const auto it = widgets_.find(c.hwnd);
    if (it == widgets_.end() || !it->second) return;
    if (c.what == Change::Destroyed) {
      pending_.erase(c.hwnd);
      shownRasters_.erase(c.hwnd);
      QWidget* w = it->second;
      widgets_.erase(it);
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
      return;
    }
    const Syncing s(*this);
    if (auto* t = qobject_cast<QTreeWidget*>(it->second.data())) {
      if (rowChange(c, t)) return;
    }
    sync(c.hwnd, it->second, c.what, c.index);
  }

  // Rows appended to a report view come by the thousand, each told of its
  // subitems one by one: they are added together, filled, once Qt's loop
  // runs (or someone looks at the widget). Until then the rows from
  // pending_[h] on are the model's only.
  bool rowChange(const WindowChange& c, QTreeWidget* t) {
    const auto p = pending_.find(c.hwnd);
    const bool inserted = c.what == Change::ItemInserted;
    if (p != pending_.end() && (inserted || c.what == Change::ItemChanged) && c.index >= p->second) return true;
    if (p == pending_.end() && inserted && c.index == t->topLevelItemCount()) {
      pending_[c.hwnd] = c.index;
      if (!flushQueued_) {
        flushQueued_ = true;
        QTimer::singleShot(0, qApp, [this] { flushAll(); });
      }
      return true;
    }
    if (c.what == Change::ItemsCleared) {
      pending_.erase(c.hwnd);
      return false;
    }
    flush(c.hwnd);
    if ((inserted || c.what == Change::ItemChanged) && c.index >= 0) {
      QTreeWidgetItem* row = inserted ? new QTreeWidgetItem : t->topLevelItem(c.index);
      if (row) fillTreeItem(c.hwnd, c.index, row);
      if (inserted) t->insertTopLevelItem(c.index, row);
      return true;
    }
    return false;
  }

  void flush(HWND h) {
    const auto p = pending_.find(h);
    if (p == pending_.end()) return;
    const int from = p->second;
    pending_.erase(p);
    auto* t = qobject_cast<QTreeWidget*>(widget(h));
    if (!t) return;
    const Syncing s(*this);
    QList<QTreeWidgetItem*> rows;
    for (int i = from;; ++i) {
      auto* row = new QTreeWidgetItem;
      if (!fillTreeItem(h, i, row)) {
        delete row;
        break;
      }
      rows << row;
    }
    t->addTopLevelItems(rows);
  }

  void flushAll() {
    flushQueued_ = false;
    while (!pending_.empty()) flush(pending_.begin()->first);
  }

  QWidget* widget(HWND h) const {
    const auto it = widgets_.find(h);
    return it == widgets_.end() ? nullptr : it->second.data();
  }
  // The widget with every row the model has.
  QWidget* current(HWND h) {
    flush(h);
    return widget(h);
  }
  bool syncing() const { return syncing_ > 0; }

  // Every widget goes with the screen.
  void clear() {
    for (auto& [h, w] : widgets_)
      if (w && !w->parentWidget()) delete w.data();
    widgets_.clear();
  }

 private:
  struct Syncing {
    explicit Syncing(Peers& p) : p_(p) { ++p_.syncing_; }
    ~Syncing() { --p_.syncing_; }
    Peers& p_;
  };

  void create(HWND h) {
    const auto v = viewWindow(h);
    if (!v) return;
    QWidget* parent = (v->style & WS_CHILD) ? detail::clientWidgetOf(widget(v->parent)) : nullptr;
    QWidget* w = nullptr;
    switch (v->kind) {
      case WindowKind::Dialog:
        if (parent) {
          w = new QWidget(parent);
        } else {
          auto* d = new DialogWidget(h, nullptr);
          d->setModal(false);
          w = d;
        }
        break;
      case WindowKind::Static: {
        const std::uint32_t type = v->style & SS_TYPEMASK;
        auto* l = new QLabel(parent);
        l->setTextFormat(Qt::PlainText);  // a name with markup in it shows its characters
        if (type == SS_RIGHT) l->setAlignment(Qt::AlignRight | Qt::AlignTop);
        if (type == SS_CENTER) l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        if (type == SS_LEFT || type == SS_RIGHT || type == SS_CENTER) l->setWordWrap(true);
        if (v->style & SS_SUNKEN) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        w = l;
        break;
      }
      case WindowKind::Edit: {
        auto* e = new QLineEdit(parent);
        QObject::connect(e, &QLineEdit::textEdited, e, [this, h](const QString& t) {
          if (syncing()) return;
          userType(h, u8(t));
          resync(h, Change::Text);
        });
        w = e;
        break;
      }
      case WindowKind::Button: w = makeButton(h, *v, parent); break;
      case WindowKind::ComboBox: {
        auto* c = new ComboWidget(h, parent);
        const std::uint32_t type = v->style & 0x3;
        c->setEditable(type != CBS_DROPDOWNLIST);
        // Enter in the field adds no entry: the list is the model's.
        c->setInsertPolicy(QComboBox::NoInsert);
        QObject::connect(c, qOverload<int>(&QComboBox::activated), c, [this, h](int i) {
          if (syncing()) return;
          userPick(h, i);
          resync(h, Change::Selection);
        });
        if (c->lineEdit())
          QObject::connect(c->lineEdit(), &QLineEdit::textEdited, c, [this, h](const QString& t) {
            if (syncing()) return;
            userType(h, u8(t));
            resync(h, Change::Text);
          });
        w = c;
        break;
      }
      case WindowKind::ListBox: {
        auto* l = new QListWidget(parent);
        connectList(h, l);
        w = l;
        break;
      }
      case WindowKind::ListView: w = makeListView(h, *v, parent); break;
      case WindowKind::UpDown: w = new UpDownWidget(h, parent); break;
      case WindowKind::Frame:
        w = detail::makeFrameWidget(h);
        break;
      case WindowKind::Progress: {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        w = p;
        break;
      }
    }
    w->setProperty("zanHwnd", QVariant::fromValue(h));
    widgets_[h] = w;
    const Syncing s(*this);
    for (Change c : {Change::Text, Change::Style, Change::Geometry, Change::Enabled, Change::Check, Change::Columns,
                     Change::Range, Change::Position, Change::Image, Change::Menu, Change::Visible})
      sync(h, w, c, -1);
  }

  QWidget* makeButton(HWND h, const WindowView& v, QWidget* parent) {
    QAbstractButton* b = nullptr;
    switch (v.style & BS_TYPEMASK) {
      case BS_GROUPBOX: return new QGroupBox(parent);
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE: b = new QCheckBox(parent); break;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON: {
        auto* r = new QRadioButton(parent);
        r->setAutoExclusive(false);  // the model keeps the groups
        b = r;
        break;
      }
      default: {
        auto* p = new QPushButton(parent);
        p->setAutoDefault(false);  // Enter goes to the dialog, which asks the model
        b = p;
        break;
      }
    }
    QObject::connect(b, &QAbstractButton::clicked, b, [this, h] {
      if (syncing()) return;
      userClick(h);
      resync(h, Change::Check);
    });
    return b;
  }

  void connectList(HWND h, QAbstractItemView* view) {
    QObject::connect(view, &QAbstractItemView::clicked, view, [this, h](const QModelIndex& i) {
      if (syncing()) return;
      // A click with Ctrl or Shift adds to or spans the selection, which
      // has already reached the model; picking would leave only this one.
      if (QApplication::keyboardModifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) return;
      userPick(h, i.row());
      resync(h, Change::Selection);
    });
    QObject::connect(view, &QAbstractItemView::doubleClicked, view, [this, h](const QModelIndex& i) {
      if (syncing()) return;
      userDoubleClick(h, i.row());
      resync(h, Change::Selection);
    });
  }

  QWidget* makeListView(HWND h, const WindowView& v, QWidget* parent) {
    QAbstractItemView* view = nullptr;
    if ((v.style & LVS_TYPEMASK) == LVS_REPORT) {
      auto* t = new QTreeWidget(parent);
      t->setRootIsDecorated(false);
      t->setUniformRowHeights(true);
      t->setHeaderHidden((v.style & LVS_NOCOLUMNHEADER) != 0);
      view = t;
    } else {
      auto* l = new ListViewWidget(parent);
      const std::uint32_t mode = v.style & LVS_TYPEMASK;
      l->setViewMode(mode == LVS_ICON ? QListView::IconMode : QListView::ListMode);
      if (mode == LVS_LIST) l->setFlow(QListView::TopToBottom), l->setWrapping(true);
      if (mode == LVS_SMALLICON) l->setFlow(QListView::LeftToRight), l->setWrapping(true);
      view = l;
    }
    view->setSelectionMode((v.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                     : QAbstractItemView::ExtendedSelection);
    connectList(h, view);
    // Whatever moves the highlight (keys, type-ahead, Ctrl or Shift with
    // keys or the mouse) is the selection the owner's commands act on.
    const auto follow = [this, h, view] {
      if (syncing()) return;
      std::vector<int> rows;
      for (const QModelIndex& i : view->selectionModel()->selectedIndexes())
        if (i.column() == 0) rows.push_back(i.row());
      userSelectItems(h, rows, view->selectionModel()->currentIndex().row());
    };
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view, follow);
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, view, follow);
    auto* input = new ListInput(h, view);
    view->installEventFilter(input);
    view->viewport()->installEventFilter(input);
    view->setProperty("zanMode", static_cast<int>(v.style & LVS_TYPEMASK));
    return view;
  }

  // After a person's action: the widget shows what the model made of it.
  void resync(HWND h, Change what) {
    QWidget* w = widget(h);
    if (!w) return;
    const Syncing s(*this);
    sync(h, w, what, -1);
  }

  static QIcon iconOf(HIMAGELIST list, int index) {
    if (!list || index < 0) return {};
    if (QIcon masked = maskedIcon(list, index); !masked.isNull()) return masked;
    const std::string p = imagePath(imageListImage(list, index));
    return p.empty() ? QIcon() : QIcon(qs(p));
  }

  void fillListView(HWND h, QWidget* w, const WindowView& v) {
    if (auto* t = qobject_cast<QTreeWidget*>(w)) {
      t->clear();
      for (int i = 0; i < v.itemCount; ++i) t->addTopLevelItem(treeItem(h, v, i));
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
      l->clear();
      for (int i = 0; i < v.itemCount; ++i) l->addItem(listItem(h, v, i));
    }
  }

  QTreeWidgetItem* treeItem(HWND h, const WindowView&, int i) {
    auto* it = new QTreeWidgetItem;
    fillTreeItem(h, i, it);
    return it;
  }
  // Sets what differs only: a row is told of each of its subitems.
  static bool fillTreeItem(HWND h, int i, QTreeWidgetItem* it) {
    const auto item = viewListItem(h, i);
    if (!item) return false;
    for (std::size_t c = 0; c < item->texts.size(); ++c) {
      const QString t = qs(item->texts[c]);
      if (it->text(static_cast<int>(c)) != t) it->setText(static_cast<int>(c), t);
    }
    if (item->image >= 0) {
      if (const auto v = viewWindow(h)) it->setIcon(0, iconOf(v->imageLists[LVSIL_SMALL], item->image));
    }
    // Selecting needs the row in its tree; a row still outside gets it there.
    if (it->treeWidget() && it->isSelected() != item->selected) it->setSelected(item->selected);
    return true;
  }
  QListWidgetItem* listItem(HWND h, const WindowView& v, int i) {
    auto* it = new QListWidgetItem;
    const auto item = viewListItem(h, i);
    if (item) {
      it->setText(qs(item->texts.front()));
      const bool large = (v.style & LVS_TYPEMASK) == LVS_ICON;
      it->setIcon(iconOf(v.imageLists[large ? LVSIL_NORMAL : LVSIL_SMALL], item->image));
    }
    return it;
  }

  void sync(HWND h, QWidget* w, Change what, int index) {
    const auto v = viewWindow(h);
    if (!v) return;
    if (v->kind == WindowKind::Frame) {
      detail::syncFrame(h, w, what);
      return;
    }
    switch (what) {
      case Change::Menu:
        detail::syncContextMenu(h);
        break;
      case Change::Text: syncText(w, *v); break;
      case Change::Style: syncStyle(h, w, *v); break;
      case Change::Visible:
        if (v->visible && !w->parentWidget()) {
          if (isModalRunning(h)) w->setWindowModality(Qt::ApplicationModal);
        }
        w->setVisible(v->visible);
        break;
      case Change::Enabled:
        w->setEnabled(v->enabled);
        coverIfOwnerDrawn(w, *v);
        break;
      case Change::Geometry:
        syncGeometry(h, w, *v);
        coverIfOwnerDrawn(w, *v);
        break;
      case Change::Parent: {
        QWidget* p = (v->style & WS_CHILD) ? detail::clientWidgetOf(widget(v->parent)) : nullptr;
        w->setParent(p, p ? Qt::Widget : Qt::Dialog);
        syncGeometry(h, w, *v);
        w->setVisible(v->visible);
        break;
      }
      case Change::Focus:
        if (getFocus() == h) w->setFocus(Qt::OtherFocusReason);
        break;
      case Change::Check:
        if (auto* b = qobject_cast<QCheckBox*>(w)) {
          b->setTristate((v->style & BS_TYPEMASK) == BS_3STATE || (v->style & BS_TYPEMASK) == BS_AUTO3STATE);
          b->setCheckState(v->check == BST_CHECKED ? Qt::Checked
                                                   : (v->check == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                                                    : Qt::Unchecked));
        } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
          r->setChecked(v->check == BST_CHECKED);
        }
        break;
      case Change::ItemInserted:
      case Change::ItemChanged:
      case Change::ItemRemoved:
      case Change::ItemsCleared:
      case Change::ItemsSorted: syncItems(h, w, *v, what, index); break;
      case Change::Selection: syncSelection(h, w, *v, index); break;
      case Change::Columns:
        if (auto* t = qobject_cast<QTreeWidget*>(w)) {
          QStringList labels;
          for (const auto& c : v->columns) labels << qs(c.text);
          t->setColumnCount(std::max(1, static_cast<int>(v->columns.size())));
          t->setHeaderLabels(labels);
          for (std::size_t i = 0; i < v->columns.size(); ++i) t->setColumnWidth(static_cast<int>(i), v->columns[i].width);
        }
        break;
      case Change::Range:
      case Change::Position:
        if (auto* p = qobject_cast<QProgressBar*>(w)) {
          p->setRange(std::min(v->rangeMin, v->rangeMax), std::max(v->rangeMin, v->rangeMax));
          p->setValue(v->position);
        }
        break;
      case Change::Image:
        if (auto* l = qobject_cast<QLabel*>(w); l && v->image) {
          const std::string p = imagePath(v->image);
          if (!p.empty()) l->setPixmap(QPixmap(qs(p)));
        } else if (v->kind == WindowKind::ListView) {
          fillListView(h, w, *v);
        }
        break;
      case Change::Dropped:
        if (auto* c = qobject_cast<QComboBox*>(w)) {
          if (v->dropped)
            c->showPopup();
          else
            c->hidePopup();
        }
        break;
      case Change::Raster:
        showRaster(h, w);
        break;
      case Change::Created:
      case Change::Destroyed: break;
    }
  }

  // An owner-drawn control shows its raster, nothing of its own. Animated
  // pictures come back to the same few rasters: each control keeps the
  // pixmaps of its last ones, so a raster seen before is neither converted
  // again nor, when it is the one shown, painted again.
  void showRaster(HWND h, QWidget* w) {
    auto raster = controlRaster(h);
    if (!raster) return;
    auto& seen = shownRasters_[h];
    auto it = std::find_if(seen.begin(), seen.end(), [&](const ShownRaster& r) {
      return r.width == raster->width && r.height == raster->height && r.pixels == raster->pixels;
    });
    QPixmap pixmap;
    if (it != seen.end()) {
      if (it == seen.begin() && it->pixmap.cacheKey() == shownPixmapKey(w)) return;  // already on screen
      pixmap = it->pixmap;
      std::rotate(seen.begin(), it, it + 1);
    } else {
      pixmap = QPixmap::fromImage(rasterImage(*raster));
      seen.insert(seen.begin(), {raster->width, raster->height, std::move(raster->pixels), pixmap});
      std::size_t kept = 0, pixels = 0;
      while (kept < seen.size() && (kept == 0 || pixels + seen[kept].pixels.size() <= kRasterPixelsKept))
        pixels += seen[kept++].pixels.size();
      seen.resize(kept);
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      l->setPixmap(pixmap);
      coverWithRaster(l);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->setIcon(QIcon(pixmap));
      b->setIconSize(pixmap.size());
    }
  }
  // An owner-drawn label whose raster covers it paints every pixel of it
  // (a raster is opaque): what lies beneath is not painted again for it. A
  // frame, a disabled look or a raster of another size leaves some of it
  // to what is beneath.
  static void coverWithRaster(QLabel* l) {
    const bool covers = l->isEnabled() && l->contentsRect() == l->rect() && l->pixmap().size() == l->size();
    if (l->testAttribute(Qt::WA_OpaquePaintEvent) != covers) l->setAttribute(Qt::WA_OpaquePaintEvent, covers);
  }
  static void coverIfOwnerDrawn(QWidget* w, const WindowView& v) {
    if (v.kind != WindowKind::Static || (v.style & SS_TYPEMASK) != SS_OWNERDRAW) return;
    if (auto* l = qobject_cast<QLabel*>(w)) coverWithRaster(l);
  }
  static qint64 shownPixmapKey(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->pixmap().cacheKey();
    return 0;
  }

  void syncText(QWidget* w, const WindowView& v) {
    const QString t = qs(v.text);
    if (auto* l = qobject_cast<QLabel*>(w)) {
      const std::uint32_t type = v.style & SS_TYPEMASK;
      if (type != SS_ICON && type != SS_BITMAP && type != SS_OWNERDRAW) l->setText(t);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      if (e->text() != t) e->setText(t);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->setText(t);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      g->setTitle(t);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      if (c->isEditable() && c->currentText() != t) c->setEditText(t);
    } else if (v.kind == WindowKind::Dialog && !w->parentWidget()) {
      w->setWindowTitle(t);
    }
  }

  void syncStyle(HWND h, QWidget* w, const WindowView& v) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      e->setEchoMode((v.style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
      e->setReadOnly((v.style & ES_READONLY) != 0);
      e->setMaxLength(std::min(v.limit, 32767));
    } else if (auto* p = qobject_cast<QPushButton*>(w)) {
      p->setDefault((v.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    } else if (v.kind == WindowKind::ListView &&
               w->property("zanMode").toInt() != static_cast<int>(v.style & LVS_TYPEMASK)) {
      // Another mode is another widget.
      QWidget* parent = w->parentWidget();
      QWidget* fresh = makeListView(h, v, parent);
      fresh->setProperty("zanHwnd", QVariant::fromValue(h));
      widgets_[h] = fresh;
      w->hide();
      w->deleteLater();
      for (Change c : {Change::Columns, Change::Image, Change::Geometry, Change::Enabled, Change::Visible})
        sync(h, fresh, c, -1);
      // The keyboard stays with the list when it was there.
      if (getFocus() == h) fresh->setFocus(Qt::OtherFocusReason);
    }
  }

  void syncGeometry(HWND h, QWidget* w, const WindowView& v) {
    if (w->parentWidget()) {
      w->setGeometry(v.rect.left, v.rect.top, v.rect.width(), v.rect.height());
    } else {
      const Rect client = getClientRect(h);
      const Rect origin = clientToScreen(h, {0, 0, 0, 0});
      w->setGeometry(origin.left, origin.top, client.width(), client.height());
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      const int item = std::max(1, c->fontMetrics().height() + 2);
      c->setMaxVisibleItems(std::max(1, v.dropHeight / item - 1));
    }
  }

  void syncItems(HWND h, QWidget* w, const WindowView& v, Change what, int index) {
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      if (what == Change::ItemInserted) c->insertItem(index, qs(v.items[static_cast<std::size_t>(index)]));
      if (what == Change::ItemRemoved) c->removeItem(index);
      if (what == Change::ItemsCleared) c->clear();
      c->setCurrentIndex(v.selection);
      if (c->isEditable()) c->setEditText(qs(v.text));
    } else if (v.kind == WindowKind::ListBox) {
      auto* l = static_cast<QListWidget*>(w);
      if (what == Change::ItemInserted) l->insertItem(index, qs(v.items[static_cast<std::size_t>(index)]));
      if (what == Change::ItemRemoved) delete l->takeItem(index);
      if (what == Change::ItemsCleared) l->clear();
    } else if (auto* t = qobject_cast<QTreeWidget*>(w)) {
      if (what == Change::ItemInserted) t->insertTopLevelItem(index, treeItem(h, v, index));
      if (what == Change::ItemChanged) fillTreeItem(h, index, t->topLevelItem(index));
      if (what == Change::ItemRemoved) delete t->takeTopLevelItem(index);
      if (what == Change::ItemsCleared) t->clear();
      if (what == Change::ItemsSorted) fillListView(h, w, v);
    } else if (auto* lv = qobject_cast<QListWidget*>(w)) {
      if (what == Change::ItemInserted) lv->insertItem(index, listItem(h, v, index));
      if (what == Change::ItemChanged) {
        // The entry made again keeps its place in the selection and as the
        // current one: the keys go on from it.
        const bool wasCurrent = lv->currentRow() == index;
        delete lv->takeItem(index);
        QListWidgetItem* fresh = listItem(h, v, index);
        lv->insertItem(index, fresh);
        if (const auto item = viewListItem(h, index)) fresh->setSelected(item->selected);
        if (wasCurrent) lv->setCurrentRow(index, QItemSelectionModel::NoUpdate);
      }
      if (what == Change::ItemRemoved) delete lv->takeItem(index);
      if (what == Change::ItemsCleared) lv->clear();
      if (what == Change::ItemsSorted) fillListView(h, w, v);
    }
  }

  void syncSelection(HWND h, QWidget* w, const WindowView& v, int index) {
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      c->setCurrentIndex(v.selection);
      if (c->isEditable()) c->setEditText(qs(v.text));
    } else if (v.kind == WindowKind::ListBox) {
      static_cast<QListWidget*>(w)->setCurrentRow(v.selection);
    } else if (v.kind == WindowKind::ListView) {
      const auto apply = [&](int i) {
        const auto item = viewListItem(h, i);
        if (!item) return;
        if (auto* t = qobject_cast<QTreeWidget*>(w)) {
          if (auto* it = t->topLevelItem(i)) it->setSelected(item->selected);
        } else if (auto* l = qobject_cast<QListWidget*>(w)) {
          if (auto* it = l->item(i)) it->setSelected(item->selected);
        }
      };
      if (index >= 0) {
        apply(index);
      } else {
        for (int i = 0; i < v.itemCount; ++i) apply(i);
      }
    }
  }

  std::unordered_map<HWND, QPointer<QWidget>> widgets_;
  std::unordered_map<HWND, int> pending_;
  // The rasters an owner-drawn control showed last, newest first, with
  // their pixmaps; as many as fit kRasterPixelsKept, the newest always.
  struct ShownRaster {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
    QPixmap pixmap;
  };
  static constexpr std::size_t kRasterPixelsKept = 4 * 64 * 64;
  std::unordered_map<HWND, std::vector<ShownRaster>> shownRasters_;
  bool flushQueued_ = false;
  int syncing_ = 0;
};

bool peersSyncing() { return g_peers != nullptr && g_peers->syncing(); }

void focusModelControlIn(QWidget* window) {
  if (!g_peers || !window) return;
  QWidget* f = g_peers->widget(getFocus());
  if (f && f->window() == window && f->isVisible() && f->isEnabled() && QApplication::focusWidget() != f)
    f->setFocus(Qt::OtherFocusReason);
}

void ComboWidget::showPopup() {
  if (g_peers && !g_peers->syncing()) {
    userDropDown(hwnd_, true);
    return;  // the model's Dropped change opens it
  }
  QComboBox::showPopup();
}

void ComboWidget::hidePopup() {
  QComboBox::hidePopup();
  if (g_peers && !g_peers->syncing()) userDropDown(hwnd_, false);
}

// The window and control that had the keyboard before a box of ours took
// it. A window manager hands the focus back when the box goes; without one
// nobody does, and the person's next keys would reach no window.
class FocusKeeper {
 public:
  explicit FocusKeeper(QWidget* owner)
      : window_(owner ? owner->window() : QApplication::activeWindow()), control_(QApplication::focusWidget()) {}
  ~FocusKeeper() {
    if (!window_ || !window_->isVisible()) return;
    window_->activateWindow();
    if (control_ && control_->window() == window_ && control_->isVisible() && control_->isEnabled())
      control_->setFocus(Qt::OtherFocusReason);
  }
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;

 private:
  QPointer<QWidget> window_;
  QPointer<QWidget> control_;
};

// A message box centred on the window that asked, once it has the size its
// text gives it. Qt's own placement guesses the window manager's frame when
// no window shows one (10 by 40 pixels without a window manager), which
// puts the box over the owner's top rows instead.
class CentredMessageBox : public QMessageBox {
 public:
  explicit CentredMessageBox(QWidget* owner) : QMessageBox(owner), owner_(owner ? owner->window() : nullptr) {}

 protected:
  void showEvent(QShowEvent* e) override {
    QMessageBox::showEvent(e);  // lays the box out for its text
    if (e->spontaneous() || !owner_ || !owner_->isVisible()) return;
    // The box's frame is not there before it is mapped: it gets the owner's.
    const QRect of = owner_->frameGeometry();
    const QRect og = owner_->geometry();
    const QSize frame(width() + og.left() - of.left() + of.right() - og.right(),
                      height() + og.top() - of.top() + of.bottom() - og.bottom());
    QPoint at = of.center() - QPoint(frame.width() / 2, frame.height() / 2);
    if (const QScreen* s = owner_->screen()) {
      const QRect area = s->availableGeometry();
      at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - frame.width())));
      at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - frame.height())));
    }
    move(at);
  }

 private:
  QPointer<QWidget> owner_;
};

// Message boxes and the open-file dialog on screen.
class ScreenAnswerer : public Answerer {
 public:
  int messageBox(const MessageBoxRequest& box) override {
    QWidget* owner = g_peers ? g_peers->widget(box.owner) : nullptr;
    const FocusKeeper keeper(owner);
    CentredMessageBox mb(owner);
    mb.setWindowTitle(qs(box.caption));
    mb.setTextFormat(Qt::PlainText);
    mb.setText(qs(box.text));
    switch (box.type & MB_ICONMASK) {
      case MB_ICONERROR: mb.setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: mb.setIcon(QMessageBox::Question); break;
      case MB_ICONWARNING: mb.setIcon(QMessageBox::Warning); break;
      case MB_ICONINFORMATION: mb.setIcon(QMessageBox::Information); break;
      default: break;
    }
    struct B {
      QMessageBox::StandardButton qt;
      int id;
    };
    std::vector<B> buttons;
    switch (box.type & MB_TYPEMASK) {
      case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
      case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
      case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
      case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
      case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
      default: buttons = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons all;
    for (const auto& b : buttons) all |= b.qt;
    mb.setStandardButtons(all);
    const std::size_t def = (box.type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
    mb.setDefaultButton(buttons[def].qt);
    const int r = mb.exec();
    for (const auto& b : buttons)
      if (r == b.qt) return b.id;
    // Closed without a button: what Escape means for these buttons.
    return buttons.size() == 1 ? IDOK : (all & QMessageBox::Cancel ? IDCANCEL : IDNO);
  }

  std::optional<std::string> openFile(const OpenFileRequest& rq) override {
    QStringList filters;
    for (const auto& [name, patterns] : rq.filters) {
      QString p = qs(patterns);
      p.replace(';', ' ');
      filters << qs(name) + " (" + p + ")";
    }
    QString start = qs(rq.initialDir);
    if (!rq.fileName.empty()) start = start.isEmpty() ? qs(rq.fileName) : start + "/" + qs(rq.fileName);
    QWidget* owner = g_peers ? g_peers->widget(rq.owner) : nullptr;
    const FocusKeeper keeper(owner);
    const QString f = QFileDialog::getOpenFileName(owner, qs(rq.title), start, filters.join(";;"));
    if (f.isEmpty()) return std::nullopt;
    return u8(f);
  }
};

// Modal dialogs run as Qt's nested loops.
class QtModalLoop : public ModalLoop {
 public:
  void run(HWND dlg, const std::function<bool()>& done) override {
    const auto v = viewWindow(dlg);
    QPointer<QWidget> owner = g_peers && v ? g_peers->widget(v->parent) : nullptr;
    if (owner) owner = owner->window();
    QEventLoop loop;
    loops_.push_back({dlg, &loop, &done});
    if (!done()) loop.exec(QEventLoop::DialogExec);
    loops_.pop_back();
    // A window manager hands the keyboard back to the owner when the dialog
    // goes; without one nobody does. Once the dialog is gone and the model
    // has put its focus back, the owner takes the keyboard there, unless
    // another window of ours took it meanwhile.
    QTimer::singleShot(0, qApp, [owner] {
      if (!owner || !owner->isVisible()) return;
      const QWidget* active = QApplication::activeWindow();
      if (active && active != owner && active->isVisible()) return;
      owner->activateWindow();
      focusModelControlIn(owner);
    });
  }
  void wake(HWND) override {
    // From the GUI thread only; another thread's end of a dialog reaches the
    // pump through the queue (endDialog posts to the dialog).
    if (QThread::currentThread() == qApp->thread()) checkDone();
  }
  void checkDone() {
    for (auto& l : loops_)
      if ((*l.done)()) l.loop->quit();
  }

 private:
  struct Running {
    HWND dlg;
    QEventLoop* loop;
    const std::function<bool()>* done;
  };
  std::vector<Running> loops_;
};

}  // namespace

QWidget* widgetOf(HWND hwnd) { return g_peers ? g_peers->current(hwnd) : nullptr; }

struct Screen::Impl {
  std::unique_ptr<QApplication> ownApp;
  Peers peers;
  ScreenAnswerer answerer;
  QtModalLoop modal;
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> timer;
  QMetaObject::Connection focusFollow;
  WindowPeers* previousPeers = nullptr;
  Answerer* previousAnswerer = nullptr;
  ModalLoop* previousLoop = nullptr;

  void serve() {
    clearQueueEvent();
    Msg m;
    bool cleared = true;
    for (int n = 0;; ++n) {
      if (n == 10000) {
        // A flood: let Qt breathe, then go on.
        timer->start(0);
        return;
      }
      const int depth = modalDepth();
      if (!pumpOneMessage(&m)) {
        if (cleared) break;
        // What this pass posted (a control's paint) signalled the queue
        // again: the signal is taken back and the queue looked at once
        // more, so Qt's loop does not come back for messages served here.
        clearQueueEvent();
        cleared = true;
        continue;
      }
      cleared = false;
      if (m.message == WM_QUIT) {
        // Inside a modal dialog the model ended it and asked again; the
        // outermost loop is Qt's own.
        if (depth == 0) QCoreApplication::exit(static_cast<int>(m.wParam));
        break;
      }
    }
    modal.checkDone();
    if (const auto due = nextTimerDueIn())
      timer->start(static_cast<int>(*due));
    else
      timer->stop();
  }
};

Screen::Screen(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  if (!QApplication::instance()) impl_->ownApp = std::make_unique<QApplication>(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QFont font(kRealDialogFont);
  font.setPixelSize(kRealDialogFontPixels);
  QApplication::setFont(font);
  setCaptionHeight(QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight));
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    setWorkArea({a.left(), a.top(), a.right() + 1, a.bottom() + 1});
  }
  g_peers = &impl_->peers;
  impl_->previousPeers = setWindowPeers(&impl_->peers);
  impl_->previousAnswerer = setAnswerer(&impl_->answerer);
  impl_->previousLoop = setModalLoop(&impl_->modal);
  impl_->notifier = std::make_unique<QSocketNotifier>(queueEventFd(), QSocketNotifier::Read);
  impl_->timer = std::make_unique<QTimer>();
  impl_->timer->setSingleShot(true);
  Impl* impl = impl_.get();
  QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [impl] { impl->serve(); });
  QObject::connect(impl_->timer.get(), &QTimer::timeout, [impl] { impl->serve(); });
  impl_->timer->start(0);
  // A click or Qt's own focus move puts the model's focus where the screen
  // shows it; moves the model made itself are already there.
  impl_->focusFollow = QObject::connect(qApp, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
    if (now == nullptr || peersSyncing()) return;
    const HWND h = focusedWindowOf(now);
    if (h != 0 && getFocus() != h) userFocus(h);
  });
}

Screen::~Screen() {
  QObject::disconnect(impl_->focusFollow);
  impl_->notifier.reset();
  impl_->timer.reset();
  setModalLoop(impl_->previousLoop);
  setAnswerer(impl_->previousAnswerer);
  setWindowPeers(impl_->previousPeers);
  impl_->peers.clear();
  g_peers = nullptr;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int Screen::exec() { return QApplication::exec(); }

bool renderWindow(HWND hwnd, const std::string& pngPath) {
  QWidget* w = widgetOf(hwnd);
  if (!w) return false;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return w->grab().save(qs(pngPath), "PNG");
}

std::vector<LayoutFault> layoutFaults(HWND hwnd) {
  struct Placed {
    int id;
    std::string cls;
    Rect rect;
  };
  std::vector<Placed> placed;
  std::vector<LayoutFault> out;
  const Rect client = getClientRect(hwnd);
  for (const HWND c : childWindows(hwnd)) {
    const auto v = viewWindow(c);
    if (!v || !v->visible) continue;
    if (v->kind == WindowKind::Dialog) {
      const auto inner = layoutFaults(c);
      out.insert(out.end(), inner.begin(), inner.end());
    }
    if (v->kind == WindowKind::Button && (v->style & BS_TYPEMASK) == BS_GROUPBOX) continue;
    Rect r = v->rect;
    if (v->kind == WindowKind::ComboBox) r.bottom = r.top + std::min(r.height(), kComboClosedHeight);
    if (r.width() <= 0 || r.height() <= 0) continue;
    if (r.left < 0 || r.top < 0 || r.right > client.width() || r.bottom > client.height())
      out.push_back({v->id, v->className, 0, {}, r, client});
    for (const Placed& p : placed) {
      const bool apart =
          r.right <= p.rect.left || p.rect.right <= r.left || r.bottom <= p.rect.top || p.rect.bottom <= r.top;
      if (!apart) out.push_back({p.id, p.cls, v->id, v->className, p.rect, r});
    }
    placed.push_back({v->id, v->className, r});
  }
  return out;
}

namespace {

// Each label of a list view in its icon and list modes against the room the
// view paints it in: laid out in the view's font on this display, as the
// style lays it out, the text must not be elided or cut.
void labelsThatDoNotFit(const WindowView& v, const ListViewWidget& view, std::vector<TextMisfit>& out) {
  QWidget* device = view.viewport();
  for (int row = 0; row < view.count(); ++row) {
    const QStyleOptionViewItem o = view.itemOption(row);
    if (o.text.isEmpty() || !o.rect.isValid()) continue;
    const QRect room = view.style()->subElementRect(QStyle::SE_ItemViewItemText, &o, &view);
    // The style keeps a focus margin on both sides of the text within that
    // room.
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &o, &view) + 1;
    QTextLayout layout(o.text, o.font, device);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    const int width = static_cast<int>(std::ceil(line.naturalTextWidth()));
    const int height = static_cast<int>(std::ceil(line.height()));
    const int available = room.width() - 2 * margin;
    if (width > available)
      out.push_back({v.id, v.className, u8(o.text), width, available, false});
    else if (height > room.height())
      out.push_back({v.id, v.className, u8(o.text), height, room.height(), true});
  }
}

}  // namespace

std::vector<TextMisfit> textsThatDoNotFit(HWND hwnd) {
  std::vector<TextMisfit> out;
  for (const HWND c : childWindows(hwnd)) {
    const auto v = viewWindow(c);
    QWidget* w = widgetOf(c);
    if (!v || !w) continue;
    if (v->kind == WindowKind::Dialog) {
      const auto inner = textsThatDoNotFit(c);
      out.insert(out.end(), inner.begin(), inner.end());
      continue;
    }
    if (const auto* lv = dynamic_cast<const ListViewWidget*>(w)) {
      labelsThatDoNotFit(*v, *lv, out);
      continue;
    }
    if (v->text.empty()) continue;
    const QFontMetrics fm(w->font());
    const QString text = drawnText(v->text);
    const QStyle* st = w->style();
    int pad = 0;
    bool wraps = false;
    switch (v->kind) {
      case WindowKind::Static: {
        const std::uint32_t type = v->style & SS_TYPEMASK;
        if (type == SS_ICON || type == SS_BITMAP || type == SS_OWNERDRAW) continue;
        wraps = true;
        if (v->style & SS_SUNKEN) pad = 4;
        break;
      }
      case WindowKind::Button:
        switch (v->style & BS_TYPEMASK) {
          case BS_GROUPBOX: pad = 16; break;
          case BS_CHECKBOX:
          case BS_AUTOCHECKBOX:
          case BS_3STATE:
          case BS_AUTO3STATE:
            pad = st->pixelMetric(QStyle::PM_IndicatorWidth) + st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
            break;
          case BS_RADIOBUTTON:
          case BS_AUTORADIOBUTTON:
            pad = st->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                  st->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
            break;
          default: pad = 2 * st->pixelMetric(QStyle::PM_ButtonMargin); break;
        }
        break;
      case WindowKind::Edit: pad = 6; break;
      default: continue;  // lists and combo boxes scroll their text
    }
    const int available = v->rect.width() - pad;
    if (wraps) {
      // A label wraps its words onto the lines its height gives it.
      const QRect need = fm.boundingRect(QRect(0, 0, std::max(available, 1), 100000),
                                         Qt::TextWordWrap | Qt::AlignLeft, text);
      if (need.width() > available) {
        out.push_back({v->id, v->className, v->text, need.width(), available, false});
      } else if (need.height() > v->rect.height()) {
        out.push_back({v->id, v->className, v->text, need.height(), v->rect.height(), true});
      }
      continue;
    }
    const int needed = fm.horizontalAdvance(text);
    if (needed > available) out.push_back({v->id, v->className, v->text, needed, available, false});
    else if (fm.height() > v->rect.height()) out.push_back({v->id, v->className, v->text, fm.height(), v->rect.height(), true});
  }
  return out;
}

}  // namespace plat::qt
