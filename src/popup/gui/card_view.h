#pragma once
// The popup card's window: draws a Popup with the card palette and carries
// every control of the card. The window is 16 px larger than the card on each
// side and the card is drawn inside that margin; once measured, the frame
// follows the card's size and re-placed position. sync() brings the widgets up to date with the card;
// notify() is sync() plus a repaint.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "popup/gui/card_timings.h"
#include "popup/gui/detail/palette.h"
#include "popup/gui/menu_section.h"
#include "popup/popup.h"
#include "popup/sizing.h"
#include "tovix/tovix.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qv::popup::gui {

class IconButton;
class TextButton;
class TextView;
class SourceBlock;
class Loader;
class Fade;
class ResizeGrip;
class ModelMenu;
class SourceList;
class ExplainBody;
class NotePreview;

// What the card's controls reach outside the card. The view defers the
// actions that open or close windows or start an explanation; the rest run at
// once. An empty hook does nothing.
struct CardHooks {
  std::function<void()> close;
  std::function<void()> open_settings;
  std::function<void()> sync_escape;
  std::function<void()> retry_explain;
  std::function<void(const std::string& model)> rerun_with;
  std::function<void()> replace;
  // Only http and https links arrive here; the owner opens them and pins the card.
  std::function<void(const std::string& url)> open_url;
  std::function<std::vector<MenuSection>()> model_sections;
  // The note-service token, read when a note is opened.
  std::function<std::string()> note_token;
};

class CardView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMargin = 16;

  explicit CardView(Popup card, CardHooks hooks = {}, CardTimings timings = {}, QWidget* parent = nullptr);
  ~CardView() override;

  Popup& card() { return card_; }
  const Popup& card() const { return card_; }
  CardHooks& hooks() { return hooks_; }

  void sync();
  void notify();

  // The card's own button actions, also reached by tests.
  void copy();
  void toggle_pin();

  // Opens a source of the run: a note in the card, a web page through the
  // URL opener; a source with neither has its title copied.
  void open_citation(const std::string& id);
  // Shows the note in the card and fetches it in the background; a note
  // already shown or loading is left as it is.
  void open_note(const std::string& note_id, const std::string& title, const std::string& snippet);

  // Text shaping with this window's text style.
  Shaped shape(std::string_view text, bool wrap, double px, double wrap_width) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void changeEvent(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  QWidget* build_header();
  QWidget* build_model_chip(QWidget* parent);
  QScrollArea* build_content();
  void build_lead();
  QWidget* build_failure();
  void build_overlays();
  void apply_palette();
  void sync_header();
  void sync_content();
  void sync_body();
  void sync_sources();
  void sync_menu();
  void close_menu();
  void sync_preview();
  void sync_fade();
  void measure();
  double laid_out_height();
  std::vector<MenuSection> menu_sections() const;
  void settle(double cw, double ch);
  void deferred_measure(double cw, double ch);
  void note_fetched(const std::string& note_id, const Result<tovix::Note>& result);
  void request_frame();
  QString fitted_source();
  QRect card_rect() const;
  void defer(std::function<void()> fn);
  void open_link(const QString& href);

  Popup card_;
  CardHooks hooks_;
  const CardTimings timings_;
  const Palette* palette_ = nullptr;

  QWidget* column_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* chip_ = nullptr;
  QLabel* chip_label_ = nullptr;
  QLabel* handle_ = nullptr;
  Loader* replacing_ = nullptr;
  IconButton* replace_ = nullptr;
  IconButton* copy_ = nullptr;
  IconButton* pin_ = nullptr;
  IconButton* settings_ = nullptr;
  IconButton* close_ = nullptr;

  QScrollArea* content_ = nullptr;
  QWidget* inner_ = nullptr;
  QVBoxLayout* inner_layout_ = nullptr;
  SourceBlock* source_ = nullptr;
  QWidget* divider_ = nullptr;
  TextView* status_ = nullptr;
  QWidget* notices_ = nullptr;
  std::vector<TextView*> notice_views_;
  TextView* waiting_ = nullptr;
  TextView* translation_ = nullptr;
  ExplainBody* explain_body_ = nullptr;
  QWidget* failure_ = nullptr;
  TextView* failure_text_ = nullptr;
  TextButton* retry_ = nullptr;
  TextButton* open_settings_ = nullptr;
  SourceList* sources_ = nullptr;
  NotePreview* preview_ = nullptr;
  Fade* fade_ = nullptr;
  ResizeGrip* grip_ = nullptr;
  ModelMenu* menu_ = nullptr;

  std::optional<QPoint> placed_at_;  // where the card last placed its window
  bool frame_requested_ = false;
  bool height_from_estimate_ = false;
  bool syncing_ = false;
  // No compositing manager: the window is cut to the card, margin and shadow away.
  bool cut_to_card_ = false;
};

}  // namespace qv::popup::gui
