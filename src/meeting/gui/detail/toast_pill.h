#pragma once
// The recording bar's idle view: the controller's toast as a pill centred in
// the window. The title and the detail are labels placed on the pill, so each
// shows whole when it fits; a click on a toast about a meeting opens it.

#include <optional>

#include <QRect>
#include <QWidget>

#include "core/clock.h"
#include "meeting/gui/detail/bar_colors.h"
#include "meeting/gui/host.h"

namespace qv::ui {
class ElidedLabel;
}

namespace qv::meeting::detail {

class Spinner;

class ToastPill : public QWidget {
 public:
  ToastPill(ViewHost& host, const Clock& clock);

  void set(const std::optional<Toast>& toast, const bar::Colors& c);
  // Where the pill is drawn; empty without a toast.
  QRect pill() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  static constexpr int kDetailMax = 160;

  int detail_width() const;
  void place();

  ViewHost& host_;
  std::optional<Toast> toast_;
  const bar::Colors* colors_ = nullptr;
  Spinner* spinner_;
  ui::ElidedLabel* title_;
  ui::ElidedLabel* detail_;
};

}  // namespace qv::meeting::detail
