#pragma once
// The recording bar's flag, pause and cancel buttons: as wide as their inset,
// icon and label ask and no wider. The header holds the whole capture hint
// beside them, and has no room for the base style's extra margins.

#include <QToolButton>

namespace qv::meeting::detail {

class BarButton : public QToolButton {
 public:
  // `inset` on either side of the content; never narrower than 28 px.
  explicit BarButton(int inset) : inset_(inset) {}
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  int inset_;
};

}  // namespace qv::meeting::detail
