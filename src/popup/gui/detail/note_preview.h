#pragma once
// The note preview shown in place of an explanation card's content: a header
// with the way back, the note's title and a copy button, then the note with
// the passage the answer quoted marked, or the loading and failure states.

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "popup/gui/detail/palette.h"
#include "popup/popup.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qv::ui {
class ElidedLabel;
}

namespace qv::popup::gui {

class Clickable;
class IconButton;

// The quoted passage in its marked box: as Markdown when it was found in the
// note, else as plain text with a label that says so.
QWidget* marked_passage(const QString& passage, bool found, const Palette& palette,
                        std::function<void(const QString&)> on_link, QWidget* parent);

class NotePreview : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> back;
    std::function<void()> copy;
    std::function<void()> retry;
    std::function<void(const QString& href)> open_link;
    std::function<void(int y)> scrolled;
  };

  NotePreview(Actions actions, QWidget* parent);

  void show_peek(const Popup& card, const Palette& palette);
  // Brings the marked passage to the top once the note is laid out.
  void scroll_to_passage();

 private:
  void build_column(const NotePeek& peek, const Palette& palette);
  void build_loaded(const std::string& body, const std::string& snippet, const Palette& palette);
  void apply_pending_scroll();

  Actions actions_;
  Clickable* back_ = nullptr;
  QLabel* back_icon_ = nullptr;
  QLabel* back_label_ = nullptr;
  ui::ElidedLabel* title_ = nullptr;
  IconButton* copy_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QWidget* passage_ = nullptr;
  std::string shown_;             // what the column was built from
  bool scroll_pending_ = false;   // bring the passage to the top
  std::optional<int> restore_y_;  // or take up this place again
};

}  // namespace qv::popup::gui
