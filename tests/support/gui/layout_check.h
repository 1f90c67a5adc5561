#pragma once
// What a user would see wrong in a window, found by measuring it: a control
// past the window's right edge, a child reaching past its parent's bounds
// (drawn cut there), two controls of one layout on top of each other, a label cut short although its text
// fits, a button left in the base style's bevel, and text from outside that Qt would render as HTML. Each
// finding is one line naming the widget.

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

#include "core/gui/labels.h"

namespace qv::test {

// Text no one planned for: a word of 200 Latin letters, a path of 300
// characters without a space, and text that looks like HTML.
inline std::string long_word() { return std::string(200, 'w'); }
inline std::string long_path() {
  std::string path;
  while (path.size() < 300) path += "/a-rather-long-folder-name";
  path.resize(300);
  return path;
}
inline const char* const kHtml = "<b>x</b>&amp;<img src=x>";

inline std::string name_of(const QWidget* w) {
  const QString name = w->objectName();
  return std::string(w->metaObject()->className()) + (name.isEmpty() ? "" : " '" + name.toStdString() + "'");
}

// The widgets a layout places, in nested layouts too.
inline void placed_widgets(QLayout* layout, std::vector<QWidget*>& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) {
      if (w->isVisible() && !w->size().isEmpty()) out.push_back(w);
    } else if (QLayout* inner = item->layout()) {
      placed_widgets(inner, out);
    }
  }
}

// Whether a label that is cut to its width has text wider than that width.
inline bool cut_although_it_fits(const QLabel* l) {
  if (const auto* e = dynamic_cast<const ui::ElidedLabel*>(l))
    return e->shown_text() != e->text() && e->sizeHint().width() <= e->width();
  if (l->wordWrap() || !l->pixmap().isNull() || l->text().isEmpty()) return false;
  return l->sizeHint().width() > l->width() + 1;
}

// Whether a push or tool button draws the base style's raised, light bevel,
// foreign to every window here and glaring in dark: no style sheet reaches it.
inline bool bare_button(const QWidget* w) {
  const auto* tool = qobject_cast<const QToolButton*>(w);
  if (!qobject_cast<const QPushButton*>(w) && !tool) return false;
  if ((tool && tool->autoRaise()) || qobject_cast<const QLineEdit*>(w->parentWidget())) return false;
  if (!qApp->styleSheet().isEmpty() || !w->styleSheet().isEmpty()) return false;
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (p->styleSheet().contains(QLatin1String("Button"))) return false;
  return true;
}

// Whether `w` lies in a scroll area's viewport, which shows a part of it by design.
inline bool scrolled_content(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  const auto* area = parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
  return area && area->viewport() == parent;
}

// Every fault found in `window` as it is now (shown, laid out).
inline std::vector<std::string> layout_faults(QWidget& window) {
  // A changed height travels one layout up per turn of the event loop.
  for (int i = 0; i < 6; ++i) QApplication::processEvents();
  std::vector<std::string> faults;
  const int right = window.width();
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible() || w->size().isEmpty() || w->isWindow()) continue;
    const QRect at(w->mapTo(&window, QPoint(0, 0)), w->size());
    if (at.left() < 0 || at.right() >= right)
      faults.push_back(name_of(w) + " runs from x " + std::to_string(at.left()) + " to " +
                       std::to_string(at.right()) + ", past the window's width " + std::to_string(right));
    if (const QWidget* parent = w->parentWidget();
        parent && !scrolled_content(w) && !parent->rect().contains(w->geometry())) {
      const QRect g = w->geometry();
      faults.push_back(name_of(w) + " at " + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " +
                       std::to_string(g.width()) + "x" + std::to_string(g.height()) + " is cut by " +
                       name_of(parent) + " of " + std::to_string(parent->width()) + "x" +
                       std::to_string(parent->height()));
    }
    if (bare_button(w)) faults.push_back(name_of(w) + " keeps the base style's bevel");
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (cut_although_it_fits(l)) faults.push_back(name_of(w) + " is cut although its text fits");
      if (l->hasHeightForWidth() && l->height() + 1 < l->heightForWidth(l->width()))
        faults.push_back(name_of(w) + " is lower than its wrapped text");
    }
    if (QLayout* layout = w->layout(); layout && !qobject_cast<QAbstractScrollArea*>(w)) {
      std::vector<QWidget*> placed;
      placed_widgets(layout, placed);
      for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
          if (placed[i]->geometry().intersects(placed[j]->geometry()))
            faults.push_back(name_of(placed[i]) + " overlaps " + name_of(placed[j]));
    }
  }
  return faults;
}

// Whether some shown label displays `s` character for character: it holds the
// text and draws it as plain text, not as HTML.
inline bool shows_literally(QWidget& root, const QString& s) {
  for (QLabel* l : root.findChildren<QLabel*>()) {
    if (!l->isVisible() || !l->text().contains(s)) continue;
    const bool plain = l->textFormat() == Qt::PlainText ||
                       (l->textFormat() == Qt::AutoText && !Qt::mightBeRichText(l->text()));
    if (plain) return true;
  }
  return false;
}

}  // namespace qv::test
