#pragma once
// One screenshot mask: a translucent window over a whole display on which the
// user drags a rectangle with the left mouse button. Releasing the button
// hands the chosen region (or none, for a click or a small drag) to the
// owner's step, deferred until the mouse event has returned.

#include <functional>
#include <optional>

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "placement/card_frame.h"

namespace qv::overlay {

inline constexpr double kMinRegion = 6;   // a smaller drag is no region
inline constexpr double kLabelRise = 22;  // the size label's top above the rectangle
inline constexpr double kHintTop = 60;    // the hint row's top below the window's top
inline constexpr const char* kHint = "拖动选择要识别的区域 · Esc 取消";

// A rectangle in screen pixels handed to the capture step.
using Region = placement::Area;

// The rectangle spanned by two points, whichever way the drag went.
QRectF drag_rect(QPointF start, QPointF current);

// The region of a finished drag on a window whose bounds begin at `origin`,
// or none when the drag is smaller than 6 × 6 px.
std::optional<Region> region_of(QPointF origin, QPointF start, QPointF end);

// The size label's text, "{w} × {h}" with both cut to whole pixels.
QString size_label(const QRectF& rect);
// Where the size label's box begins: at the rectangle's left, 22 px above its
// top but never above the window's top.
QPointF label_origin(const QRectF& rect);

class Overlay : public QWidget {
 public:
  using Chosen = std::function<void(std::optional<Region>)>;

  // `on_chosen` runs after the release has been handled.
  explicit Overlay(Chosen on_chosen, QWidget* parent = nullptr);

  std::optional<QPointF> start() const { return start_; }
  std::optional<QPointF> current() const { return current_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void paint_label(QPainter& p, const QRectF& rect);
  void paint_hint(QPainter& p);

  Chosen on_chosen_;
  std::optional<QPointF> start_;
  std::optional<QPointF> current_;
};

}  // namespace qv::overlay
