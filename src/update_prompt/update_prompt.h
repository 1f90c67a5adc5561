#pragma once
// The update window, the About page's update area and the start-up task that
// opens the window when the first check offers a release. The views keep no
// update data: each refresh reads a fresh update::snapshot.

#include <chrono>
#include <functional>

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QHBoxLayout;

namespace qv::ui {
class WrapLabel;
}

namespace qv::update_prompt {

// Raises the window kept in `handle`, or opens a new one there when it has gone.
void show(QPointer<QWidget>& handle);

struct StartPeriods {
  std::chrono::milliseconds first_check{8000};  // from start to the check
  std::chrono::milliseconds poll{300};          // between two looks at the state
};

// The start-up task: one check 8 s after start, then the state polled every
// 300 ms, at most 200 times; `open_window` runs when the check offers a
// release or fails over the signature. Ends with `context`.
void start(QObject* context, std::function<void()> open_window, StartPeriods periods = {});

// The view of the update window.
class UpdatePrompt : public QWidget {
 public:
  explicit UpdatePrompt(QWidget* parent = nullptr);
  // Brings the widgets up to date with a fresh snapshot.
  void sync();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void on_go();
  void fit_notes_box();

  QLabel* title_;
  QLabel* current_;
  QLabel* latest_;
  QScrollArea* notes_box_;
  ui::WrapLabel* notes_;
  QLabel* message_;
  QProgressBar* progress_;
  QPushButton* busy_;
  QPushButton* go_;
  QPushButton* close_;
  QTimer* refresh_;
};

// The About page's update area: versions, message, notes, progress, the step
// button "about-update" and "about-download-page".
class AboutUpdateArea : public QWidget {
 public:
  explicit AboutUpdateArea(QWidget* parent = nullptr);
  void sync();

 private:
  void on_update();

  QLabel* current_;
  QLabel* latest_;
  QLabel* message_;
  QLabel* notes_;
  QProgressBar* progress_;
  QPushButton* update_;
  QPushButton* download_page_;
  QTimer* refresh_;
};

}  // namespace qv::update_prompt
