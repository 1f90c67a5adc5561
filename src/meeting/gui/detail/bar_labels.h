#pragma once
// The recording bar's plain-text labels: a font size and weight given at birth,
// the colour set only when it changes.

#include <QColor>
#include <QFont>
#include <QLabel>

namespace qv::meeting::detail {

template <class Label = QLabel>
Label* text_label(int px, int weight = 400) {
  auto* l = new Label;
  l->setTextFormat(Qt::PlainText);
  QFont f = l->font();
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  l->setFont(f);
  return l;
}

void set_color(QLabel* l, const QColor& c);

}  // namespace qv::meeting::detail
