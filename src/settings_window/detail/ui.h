#pragma once
// The settings window's building blocks: theme colours, toned labels, the
// switch, small buttons with a loading state, icons, and the page, group and
// item frames the pages are made of.

#include <string_view>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QColor>
#include <QFont>

namespace qv::settings_window::detail {

// The window's colour roles.
struct Palette {
  QColor background;
  QColor border;
  QColor hover;
  QColor pressed;
  QColor primary_text;
  QColor secondary_text;  // muted
  QColor tertiary_text;   // disabled
  QColor accent;          // primary
  QColor accent_hover;
  QColor success;
  QColor danger;
  QColor selected;    // the sidebar's current page
  QColor switch_off;  // a switch's track while off
};

// Whether the application currently shows the dark appearance.
bool app_is_dark();
const Palette& theme();
// The application's font at `px` pixels.
QFont font_px(double px, bool bold = false);

// The colour role of a text.
enum class Tone { Normal, Muted, Success, Danger };
enum class Size { Base, Small, ExtraSmall };

// A plain-text label in a tone and size; when `wrap`, wrapped at words and
// inside a word too long for a line.
QLabel* text(const QString& s, Tone tone = Tone::Normal, Size size = Size::Small, bool wrap = false);
// One line cut with "…" where its room is short: for names from outside that must not widen a page.
QLabel* elided(const QString& s, Tone tone = Tone::Normal, Size size = Size::Small);
// Changes a label's tone (kept when the theme changes).
void set_tone(QLabel* label, Tone tone);
// Applies the current theme to every toned label and icon under `root`.
void retint(QWidget* root);

// A Lucide icon (by name) in `color` at `px` logical pixels.
QPixmap icon(std::string_view name, const QColor& color, int px, qreal dpr = 2.0);
// A label showing an icon; it follows the theme's tone.
QLabel* icon_label(std::string_view name, Tone tone, int px);

// A round on/off switch. `clicked(bool)` fires for the user's clicks only.
class Switch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit Switch(QWidget* parent = nullptr);
  // Sets the shown state without any signal.
  void show_value(bool on);
  QSize sizeHint() const override { return {36, 20}; }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A dropdown over (value, label) options. `activated` is the user's choice only.
class Dropdown : public QComboBox {
 public:
  using Options = std::vector<std::pair<QString, QString>>;
  Dropdown(const QString& id, const Options& options, QWidget* parent = nullptr);
  // Selects `value` without any signal; a value outside the options is shown as it is.
  void show_value(const QString& value);
  QString value_at(int index) const { return itemData(index).toString(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int option_count_;
};

// A multi-line input whose height follows its text between two row counts.
class GrowingTextEdit : public QPlainTextEdit {
 public:
  GrowingTextEdit(int min_rows, int max_rows, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int min_rows_;
  int max_rows_;
};

// A small button, primary (filled) or outlined.
class Button : public QPushButton {
  Q_OBJECT
 public:
  Button(const QString& id, const QString& label, bool primary = false, QWidget* parent = nullptr);
  void set_primary(bool primary);
  // Shows the loading indicator and disables the button while `loading`.
  void set_loading(bool loading, bool enabled_otherwise = true);
  // Sets the label only when it differs, so a pressed button keeps its state.
  void set_label(const QString& label);
  void set_icon_name(std::string_view name);
  // Redraws the icon in the current theme.
  void retint();

 private:
  // The loader while loading, else the named icon (none without a name).
  void paint_icon();

  bool primary_ = false;
  bool loading_ = false;
  std::string_view icon_name_;
};

// A rounded box with items separated by lines.
class Group : public QWidget {
 public:
  Group(const QString& title, const QString& description, QWidget* parent = nullptr);
  // Adds an item; every item but the first gets a line above it.
  void add(QWidget* item);

 private:
  QVBoxLayout* items_;
};

// A row with a label, an optional description and a control on the right.
QWidget* item_row(const QString& label, const QString& description, QWidget* control);

// One page: its title and its groups in a scrolling column.
class Page : public QScrollArea {
 public:
  explicit Page(const QString& title, QWidget* parent = nullptr);
  Group* add_group(const QString& title = {}, const QString& description = {});
  const QString& title() const { return title_; }
  // Brings the page up to date with the settings, changing only what differs.
  virtual void sync() {}
  // The line under the title that says why a change was not saved; empty hides it.
  void show_error(const QString& message);

 private:
  QString title_;
  QVBoxLayout* column_;
  QLabel* error_;
};

// A one-pixel line between two items.
QFrame* divider();
// Empties `layout`: its widgets are hidden at once and deleted later, so a
// handler of one of them may still be running.
void clear_layout(QLayout* layout);

// A QString of UTF-8 text.
QString qs(std::string_view s);

// Sets a label's text only when it differs.
void set_text(QLabel* label, const QString& s);
// Shows or hides a widget only when that changes something.
void set_shown(QWidget* w, bool shown);

// The window's style sheet for the current theme.
QString style_sheet(const Palette& p);

}  // namespace qv::settings_window::detail
