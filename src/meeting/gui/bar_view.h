#pragma once
// The recording bar's view: while a recording runs, its time, level meter,
// capture hint, buttons, recent moments and the note input; while idle, the
// controller's toast as a pill. It re-reads the host every 100 ms.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "core/clock.h"
#include "meeting/gui/detail/bar_colors.h"
#include "meeting/gui/host.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace qv::meeting::detail {
class Dot;
class IconLabel;
class LevelMeter;
class Spinner;
class ToastPill;
}  // namespace qv::meeting::detail

namespace qv::meeting::bar {

// One render's snapshot of the running recording.
struct Live {
  std::uint64_t elapsed_ms = 0;
  std::vector<store::Moment> moments;
  std::optional<std::string> hint;
  float level = 0.0f;
  bool opening = false;
  bool paused = false;
  bool stopping = false;
};

Live live_of(const recorder::Recorder& r);

// "麦克风无声", "仅麦克风", "仅电脑声音" or none; only once the inputs are ready.
std::optional<std::string> capture_hint(const recorder::Opening& opening, std::uint64_t elapsed_ms,
                                        bool mic_active, float mic_level, bool system_active);
// What the bar says of a microphone that went away during the recording: that
// it is gone and how much is lost so far, or, once it is back, how much was
// lost; none when nothing was.
std::optional<std::string> loss_hint(bool gone, std::uint64_t lost_ms);
// The larger of the two levels; a level that is not a number gives way to the other.
float combined_level(float mic, float system);
// 0 while dim (opening, stopping or paused), else min(level × 3.5, 1).
float meter_level(const Live& live);

class Bar : public QWidget {
 public:
  // The bar keeps `size`, the size of the window it was opened in.
  Bar(ViewHost& host, QSize size, Clock clock = {}, QWidget* parent = nullptr);

  // Brings every widget up to date with the host and the clock.
  void sync();
  // Stops reading the host and taking clicks: the window is on its way out.
  void retire();

  std::optional<std::uint64_t> typing_at() const { return typing_at_; }
  // Told where the window went after the user dragged it.
  std::function<void(QPoint)> on_moved;
  bool cancel_armed() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  bool within(const std::optional<SteadyTime>& at, std::chrono::milliseconds span) const;
  bool dark() const;
  void build_recording();
  QWidget* build_header();
  QWidget* build_status();
  QWidget* build_controls();
  QWidget* build_note_row();
  void sync_recording(const Live& live, const Colors& c);
  void sync_status(const Live& live, const Colors& c);
  void sync_buttons(const Live& live, const Colors& c);
  void sync_moments(const Live& live, const Colors& c);
  void sync_note(const Live& live, const Colors& c);
  void style_buttons(const Colors& c);

  void on_text_changed();
  void on_enter();
  void on_flag();
  void on_cancel();
  // Without a compositing manager: cuts the window to the panel or the pill.
  void cut_to_shape();

  ViewHost& host_;
  Clock clock_;
  std::optional<std::uint64_t> typing_at_;
  std::optional<SteadyTime> flagged_at_, noted_at_, cancel_armed_at_;
  std::uint64_t moments_seen_ = 0;
  std::optional<bool> styled_dark_;
  bool dragged_ = false;
  bool retired_ = false;
  bool cut_ = false;  // no compositing manager: transparent parts would show black

  QWidget* recording_ = nullptr;
  QWidget* status_ = nullptr;
  QWidget* dot_box_ = nullptr;
  detail::Dot* dot_ = nullptr;
  detail::Spinner* spinner_ = nullptr;
  QLabel* time_ = nullptr;
  QSpacerItem* meter_gap_ = nullptr;
  detail::LevelMeter* meter_ = nullptr;
  QSpacerItem* hint_gap_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* buttons_ = nullptr;
  QToolButton* flag_ = nullptr;
  QToolButton* pause_ = nullptr;
  QToolButton* cancel_ = nullptr;
  QPushButton* stop_ = nullptr;
  QScrollArea* moments_ = nullptr;
  QVBoxLayout* moment_rows_ = nullptr;
  std::vector<store::Moment> shown_moments_;
  QWidget* header_ = nullptr;
  QWidget* note_row_ = nullptr;
  QWidget* field_ = nullptr;
  QLabel* note_time_ = nullptr;
  QLineEdit* input_ = nullptr;
  QWidget* toast_box_ = nullptr;
  detail::ToastPill* toast_ = nullptr;
  QTimer* refresh_ = nullptr;
};

}  // namespace qv::meeting::bar
